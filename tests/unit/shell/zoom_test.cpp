// The main window's zoom: the window opens at the saved level, each gesture moves the
// page one level and keeps it in the user's settings for the next launch.
#include <gtest/gtest.h>

#include "../state/save_fixture.hpp"
#include "fake_platform.hpp"
#include "fake_shell.hpp"
#include "shell/main_window.hpp"

namespace corvella {
namespace {

using testing::FakeApplication;
using Z = platform::ZoomCommand;

class ZoomTest : public testing::SaveFolder {
 protected:
  std::shared_ptr<state::UserSettingsStore> store() {
    auto s = std::make_shared<state::UserSettingsStore>(dir_ / "settings.json",
                                                        [this](const std::string& line) { lines_.push_back(line); });
    s->load();
    return s;
  }
  std::vector<std::string> lines_;
  FakeApplication app;
};

TEST_F(ZoomTest, GesturesStepThePageAndAreKeptForTheNextLaunch) {
  shell::AppHandle handle{&app, &testing::shipped_context()};
  handle.settings = store();
  EXPECT_EQ(shell::main_window_options(handle).zoom, 1.0);  // no file yet: 100%
  auto window = app.create_window(shell::main_window_options(handle));
  ASSERT_TRUE(window);
  auto& view = (*window)->webview();

  const std::pair<Z, double> steps[] = {{Z::In, 1.1},    {Z::In, 1.25},  {Z::Out, 1.1},  {Z::Reset, 1.0}, {Z::Out, 0.9},
                                        {Z::Out, 0.8},   {Z::Out, 0.75}, {Z::Out, 0.67}, {Z::Out, 0.5},   {Z::Out, 0.5},
                                        {Z::Reset, 1.0}, {Z::In, 1.1},   {Z::In, 1.25}};
  for (const auto& [command, level] : steps) {
    shell::handle_zoom(handle, command);
    EXPECT_DOUBLE_EQ(view.zoom(), level);
    EXPECT_DOUBLE_EQ(store()->zoom(), level) << "the file holds the level at once";
  }
  EXPECT_TRUE(lines_.empty());

  // The next launch opens at the kept level, through the window's options.
  FakeApplication next;
  shell::AppHandle again{&next, &testing::shipped_context()};
  again.settings = store();
  EXPECT_DOUBLE_EQ(shell::main_window_options(again).zoom, 1.25);
}

TEST_F(ZoomTest, WithoutAWindowNothingChanges) {
  shell::AppHandle handle{&app, &testing::shipped_context()};
  handle.settings = store();
  shell::handle_zoom(handle, Z::In);
  EXPECT_DOUBLE_EQ(store()->zoom(), 1.0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
}

}  // namespace
}  // namespace corvella
