// The quick-add shortcut: which chord the settings bind, what is logged when one cannot
// be bound, and that a press does what the tray's "New task" does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_shell.hpp"
#include "shell/quick_add.hpp"

namespace corvella {
namespace {

using Log = std::vector<std::string>;

const std::string kTask = "window.dispatchEvent(new CustomEvent('tarnwick:quick-create',{detail:{kind:'task'}}))";

struct Case {
  const char* name;
  const char* file;   // the settings file's text; nullptr: no settings at all
  const char* taken;  // non-empty: the desktop refuses the chord with this text
  const char* later;  // non-empty: the desktop accepts the request, then refuses with this text
  Log platform;       // what the window shell was asked
  Log lines;          // what the shell logs
};

TEST(QuickAddShortcut, ChordFromTheSettings) {
  const Case cases[] = {
      {"no settings: the default", nullptr, "", "", {"set_global_shortcut:Ctrl+Alt+N"}, {}},
      {"no member: the default", "{}", "", "", {"set_global_shortcut:Ctrl+Alt+N"}, {}},
      {"the user's chord",
       R"({"quickAddShortcut": "shift+ctrl+f5"})",
       "",
       "",
       {"set_global_shortcut:Ctrl+Shift+F5"},
       {}},
      {"null turns it off", R"({"quickAddShortcut": null})", "", "", {}, {}},
      {"a chord the parser refuses",
       R"({"quickAddShortcut": "Ctrl+Hyper+N"})",
       "",
       "",
       {"set_global_shortcut:Ctrl+Alt+N"},
       {"settings: quickAddShortcut: cannot bind the accelerator \"Ctrl+Hyper+N\": unknown modifier \"Hyper\" "
        "(the default Ctrl+Alt+N is used)"}},
      {"taken by another program",
       nullptr,
       "another program holds this key combination",
       "",
       {"set_global_shortcut:Ctrl+Alt+N"},
       {"quick-add shortcut Ctrl+Alt+N is not bound: another program holds this key combination"}},
      {"refused, then the default taken",
       R"({"quickAddShortcut": ""})",
       "no way to bind one",
       "",
       {"set_global_shortcut:Ctrl+Alt+N"},
       {"settings: quickAddShortcut: cannot bind the accelerator \"\": no key (the default Ctrl+Alt+N is used)",
        "quick-add shortcut Ctrl+Alt+N is not bound: no way to bind one"}},
      {"refused by the desktop after the request",
       R"({"quickAddShortcut": "Ctrl+Shift+F5"})",
       "",
       "the desktop portal refused it (response 2)",
       {"set_global_shortcut:Ctrl+Shift+F5"},
       {"quick-add shortcut Ctrl+Shift+F5 is not bound: the desktop portal refused it (response 2)"}},
  };
  const auto dir = std::filesystem::temp_directory_path() / ("quick-add-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeShell s;
    s.app.shortcut_error = c.taken;
    if (c.file) {
      const auto file = dir / "settings.json";
      std::ofstream(file) << c.file;
      s.handle.settings = std::make_shared<state::UserSettingsStore>(file, [](const std::string&) {});
      s.handle.settings->load();
    }
    Log lines;
    shell::bind_quick_add_shortcut(s.handle, [&lines](const std::string& line) { lines.push_back(line); });
    if (*c.later) {
      ASSERT_TRUE(s.app.shortcut.on_refused);
      s.app.shortcut.on_refused(Error(c.later));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(s.app.log.entries(), c.platform);
  }
  std::filesystem::remove_all(dir);
}

TEST(QuickAddShortcut, PressIsTheTraysNewTask) {
  testing::FakeShell s;
  Log lines;
  shell::bind_quick_add_shortcut(s.handle, [&lines](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(lines.empty());
  // Named the same at every launch: a desktop keeps the user's choice of keys under it.
  EXPECT_EQ(s.app.shortcut.id, "quick-add");
  EXPECT_EQ(s.app.shortcut.description, "New task");
  ASSERT_TRUE(s.app.shortcut.on_pressed);
  s.main().hide();
  s.app.log.clear();
  s.app.shortcut.on_pressed();
  EXPECT_EQ(s.app.log.entries(), (Log{"show:main", "unminimize:main", "set_focus:main", "eval:main:" + kTask}));
}

}  // namespace
}  // namespace corvella
