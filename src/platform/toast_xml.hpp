#pragma once
// The toast as Windows.UI.Notifications takes it: an XML document, and the application
// identity it is shown under. Portable, so the Windows backend only hands these over
// to the notifier, and the text is escaped where it can be tested on any system.
#include <memory>
#include <string>
#include <string_view>

#include "platform/notifications.hpp"
#include "platform/xml_escape.hpp"

namespace corvella::platform {

// Windows PowerShell's application identity: development builds, which no installer has
// registered, show their toasts under it.
inline constexpr std::string_view kPowerShellAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// `identifier`, unless the executable's folder (as text) ends in "\target\debug" or
// "\target\release", the output folders of a development build: then PowerShell's.
std::string windows_toast_identity(std::string_view executable_dir, std::string_view identifier);

// The audio element's source for a sound ("ms-winsoundevent:Notification.Mail"...).
std::string windows_sound_source(const ToastSound& sound);

// A short toast with three text lines (title, an empty line, body) and its audio:
// silent when the toast has no sound, looping sounds played once.
std::string toast_xml(const Toast& toast);

// Where the Windows backend hands each toast: the system's toast notifier, or a
// recording one in tests. Called on a worker thread, one toast at a time per call.
class ToastNotifier {
 public:
  virtual ~ToastNotifier() = default;
  virtual void show(const std::string& identity, const std::string& xml) = 0;
};

// Replaces the notifier (the Windows backend's; tests). Thread-safe.
void set_toast_notifier(std::shared_ptr<ToastNotifier> notifier);

}  // namespace corvella::platform
