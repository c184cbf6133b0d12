#include "platform/toast_xml.hpp"

#include <array>

namespace corvella::platform {
namespace {

struct DevFolder {
  std::string_view suffix;
};
constexpr std::array kDevFolders{DevFolder{"\\target\\debug"}, DevFolder{"\\target\\release"}};

struct SoundPrefix {
  ToastSoundKind kind;
  std::string_view prefix;
};
constexpr std::array kSoundPrefixes{
    SoundPrefix{ToastSoundKind::Default, "ms-winsoundevent:Notification."},
    SoundPrefix{ToastSoundKind::System, "ms-winsoundevent:Notification."},
    SoundPrefix{ToastSoundKind::Looping, "ms-winsoundevent:Notification.Looping."},
};

}  // namespace

std::string windows_toast_identity(std::string_view executable_dir, std::string_view identifier) {
  // The match is case-sensitive and needs backslashes; a trailing separator also defeats it.
  for (const auto& dev : kDevFolders)
    if (executable_dir.ends_with(dev.suffix)) return std::string(kPowerShellAppId);
  return std::string(identifier);
}

// A Looping sound named "Alarm" gives "ms-winsoundevent:Notification.Looping.Alarm"; a kind absent
// from the table gives an empty string.
std::string windows_sound_source(const ToastSound& sound) {
  for (const auto& p : kSoundPrefixes)
    if (p.kind == sound.kind) return std::string(p.prefix) + sound.name;
  return {};
}

std::string toast_xml(const Toast& toast) {
  std::string xml = "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">";
  xml += "<text>" + xml_escape(toast.title) + "</text>";
  xml += "<text></text>";
  xml += "<text>" + xml_escape(toast.body) + "</text>";
  xml += "</binding></visual>";
  if (!toast.sound) xml += "<audio silent=\"true\"/>";
  else xml += "<audio src=\"" + xml_escape(windows_sound_source(*toast.sound)) + "\" loop=\"false\"/>";
  xml += "</toast>";
  return xml;
}

}  // namespace corvella::platform
