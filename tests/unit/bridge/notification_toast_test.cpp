// The toast document for Windows.UI.Notifications and the identity it goes out under:
// text shown literally whatever it holds, the sound table's audio, development builds.
#include "platform/toast_xml.hpp"

#include <gtest/gtest.h>

#include "bridge/notification.hpp"

namespace corvella::bridge {
namespace {

using platform::kPowerShellAppId;
using platform::Toast;
using platform::toast_xml;
using platform::ToastSound;
using platform::ToastSoundKind;
using platform::windows_sound_source;
using platform::windows_toast_identity;
using platform::xml_escape;

// The application's own identity: passed in on each lookup and expected back unchanged for folders
// that are not development builds.
constexpr std::string_view kId = "com.tarnwick.corvella";

TEST(ToastIdentity, DevelopmentBuildFoldersUsePowerShells) {
  struct Case {
    const char* dir;
    bool dev;
  };
  // Only a folder ending in target\debug or target\release counts. A trailing backslash, a deeper
  // folder such as deps, or a longer name such as mytarget breaks the match, and an empty folder
  // falls back to the application's own id.
  const Case cases[] = {
      {R"(C:\Program Files\Corvella)", false},
      {R"(C:\Users\me\AppData\Local\Corvella)", false},
      {R"(C:\src\corvella\target\debug)", true},
      {R"(C:\src\corvella\target\release)", true},
      {R"(D:\x\target\release)", true},
      {R"(C:\src\corvella\target\debug\)", false},  // the text must end there
      {R"(C:\src\corvella\Target\Debug)", false},   // compared as text, case included
      {R"(C:\src\corvella\target\debug\deps)", false},
      {R"(C:\src\mytarget\debug)", false},
      {"/home/me/target/debug", false},  // separators are Windows ones
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_toast_identity(c.dir, kId), c.dev ? std::string(kPowerShellAppId) : std::string(kId)) << c.dir;
  // The loop compares against the constant itself, so it would still pass if the constant changed;
  // the literal pins its text.
  EXPECT_EQ(kPowerShellAppId, R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)");
}

TEST(ToastXml, TextIsEscapedAndXmlStaysWellFormed) {
  // Covers the five characters XML reserves, in one string: both angle brackets, the ampersand,
  // and both kinds of quote.
  EXPECT_EQ(xml_escape(R"(<b>Tom & "Jerry's"</b>)"), "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt;");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;") << "entities in the text are text too";
  EXPECT_EQ(xml_escape("a\tb\nc\rd"), "a\tb\nc\rd");
  // The length of 5 keeps the NUL inside the string; built from the bare literal it would end
  // there and the z would never be tested. The three control bytes vanish and leave "az".
  EXPECT_EQ(xml_escape(std::string("a\x01\x1f\x00z", 5)), "az") << "XML 1.0 cannot carry C0 controls";
  EXPECT_EQ(xml_escape("Überfällig – 5 min 🔔"), "Überfällig – 5 min 🔔");

  // No sound is given, which must still produce an audio element, marked silent. The first field
  // does not show up in the document, and an empty text element always stands between title and
  // body.
  Toast toast{"Corvella", std::string(kId), "<b>Standup</b>", "in 5 min & counting", std::nullopt};
  EXPECT_EQ(toast_xml(toast),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text>&lt;b&gt;Standup&lt;/b&gt;</text><text></text><text>in 5 min &amp; counting</text>"
            "</binding></visual><audio silent=\"true\"/></toast>");
  // An empty body keeps its text element, so the binding still has three.
  toast.body.clear();
  EXPECT_NE(toast_xml(toast).find("<text>&lt;b&gt;Standup&lt;/b&gt;</text><text></text><text></text>"),
            std::string::npos);
}

TEST(ToastXml, AudioFollowsTheSoundTable) {
  struct Case {
    const char* name;
    const char* audio;
  };
  // The last two rows are names outside the table: lookup minds case, and the numbered alarms stop
  // before 11. Both give a silent toast, not an error.
  const Case cases[] = {
      {"Default", R"(<audio src="ms-winsoundevent:Notification.Default" loop="false"/>)"},
      {"IM", R"(<audio src="ms-winsoundevent:Notification.IM" loop="false"/>)"},
      {"Mail", R"(<audio src="ms-winsoundevent:Notification.Mail" loop="false"/>)"},
      {"Reminder", R"(<audio src="ms-winsoundevent:Notification.Reminder" loop="false"/>)"},
      {"SMS", R"(<audio src="ms-winsoundevent:Notification.SMS" loop="false"/>)"},
      {"Alarm", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm" loop="false"/>)"},
      {"Alarm7", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm7" loop="false"/>)"},
      {"Call10", R"(<audio src="ms-winsoundevent:Notification.Looping.Call10" loop="false"/>)"},
      {"default", R"(<audio silent="true"/>)"},
      {"Alarm11", R"(<audio silent="true"/>)"},
  };
  for (const auto& c : cases) {
    Toast toast{"Corvella", std::string(kId), "t", "b", toast_sound(std::string(c.name))};
    const auto xml = toast_xml(toast);
    EXPECT_NE(xml.find(c.audio), std::string::npos) << c.name << ": " << xml;
    // Equal first and last positions mean a single element; two misses would also be equal, but
    // the check above has ruled that out.
    EXPECT_EQ(xml.find("<audio"), xml.rfind("<audio")) << "one audio element";
  }
}

}  // namespace
}  // namespace corvella::bridge
