// The start-up task: which steps run for each outcome, and the restart it asks
// for once an AppImage has been replaced.
#include <gtest/gtest.h>

#include <map>

#include "test_keys.hpp"
#include "update/startup_task.hpp"

namespace corvella::update {
namespace {
namespace fs = std::filesystem;

// Drives run_startup_update with everything outside it replaced: the environment, the fetch and
// download steps and the restart hooks are lambdas that count or record what they are asked. A row
// of the table describes the inputs and the expected result; run_case builds the fakes from it and
// returns an Outcome, which the test compares with the row. The restart plan is the one piece of
// state that lives outside Outcome: it is read through take_restart_plan, so the test takes any
// earlier plan before it runs a case.
struct Case {
  std::string name;
  // The defaults describe a complete, successful update, so a row names just what departs from it:
  // "appimage replaced" sets nothing but its name.
  bool endpoints = true;
  std::string offered = "1.3.0";
  BundleType bundle = BundleType::appimage;
  bool download_ok = true;
  bool appimage_set = true;
  bool loop_running = true;
  // expected
  int fetches = 1;
  int downloads = 1;
  bool replaced = true;
  bool exit_requested = true;
  bool restarted_now = false;
};

// The running AppImage's file: an absolute path on the system the test runs on (a
// Windows build of the core sees "/home/..." as relative).
const fs::path& appimage_file() {
  // Made absolute once and shared, so the path given out as APPIMAGE and the one the test expects
  // back are the same value.
  static const fs::path file = fs::absolute("/home/u/Apps/Corvella.AppImage");
  return file;
}

struct Outcome {
  int fetches = 0;
  int downloads = 0;
  std::vector<fs::path> replaced;
  std::vector<int> exit_codes;
  int parked = 0;
  int pre_exit = 0;
  std::vector<RestartPlan> restarted;
};

Outcome run_case(const Case& c) {
  Outcome run;
  UpdateService service;
  service.settings.pubkey = "unused";
  if (c.endpoints) service.settings.endpoints.push_back(*support::Url::parse("https://releases.example/latest.json"));

  AppEnvironment app;
  app.product_name = "Corvella";
  // The offered versions are judged against this one: 1.3.0 is newer, 1.2.0 is equal and 1.1.9 is
  // older, and only the first should lead to a download.
  app.version = *support::Version::parse("1.2.0");
  // The first entry is the program itself; the restart plan is expected to carry just the two
  // after it, with the space in "two words" kept.
  app.args = {"/tmp/mount/corvella-desktop", "--one", "two words"};
  app.current_exe = [] { return Result<fs::path>(fs::path("/tmp/mount/corvella-desktop")); };
  app.pre_exit = [&run] { ++run.pre_exit; };
  app.bundle_type = c.bundle;
  app.os_name = "linux";
  app.install.getenv = [&c](const char* name) -> std::optional<std::string> {
    if (c.appimage_set && std::string_view(name) == "APPIMAGE") {
      // u8string gives char8_t characters, which std::string does not accept directly, hence the
      // copy through iterators.
      const auto u8 = appimage_file().u8string();
      return std::string(u8.begin(), u8.end());
    }
    return std::nullopt;
  };
  // Reports success without touching the disk; the recorded target is what the test checks.
  app.install.replace_file = [&run](const fs::path&, const fs::path& target) -> Result<void> {
    run.replaced.push_back(target);
    return {};
  };

  StartupSteps steps;
  steps.fetch = [&](const support::http::Client&, const support::http::Request&) -> Result<EndpointReply> {
    ++run.fetches;
    const std::string manifest =
        R"({"version":")" + c.offered +
        R"(","platforms":{"linux-x86_64":{"url":"https://releases.example/p","signature":"s"}}})";
    return EndpointReply{200, manifest};
  };
  steps.download = [&](const PendingUpdate&) -> Result<VerifiedPackage> {
    ++run.downloads;
    if (!c.download_ok) return fail("The signature verification failed");
    // The case's name becomes part of a folder name, so it has to be valid in a path. The size 10
    // below is the length of the script text, its newline included.
    const fs::path folder = testing::scratch_dir() / ("task-" + c.name);
    fs::create_directories(folder);
    testing::write_file(folder / "package", "#!/bin/sh\n");
    return VerifiedPackage(folder, folder / "package", 10);
  };
  RestartControl restart{
      .request_exit = [&](int code) -> Result<void> {
        // Fails before the code is recorded, so exit_codes stays empty and the task has to fall
        // back on restart_now.
        if (!c.loop_running) return fail("the event loop is not running");
        run.exit_codes.push_back(code);
        return {};
      },
      .restart_now = [&](const RestartPlan& plan) { run.restarted.push_back(plan); },
      .park = [&] { ++run.parked; },
  };
  run_startup_update(service, app, restart, steps);
  return run;
}

TEST(StartupUpdate, StepsPerOutcome) {
  const Case cases[] = {
      {.name = "no endpoints",
       .endpoints = false,
       .fetches = 0,
       .downloads = 0,
       .replaced = false,
       .exit_requested = false},
      {.name = "same version", .offered = "1.2.0", .downloads = 0, .replaced = false, .exit_requested = false},
      {.name = "older version", .offered = "1.1.9", .downloads = 0, .replaced = false, .exit_requested = false},
      {.name = "deb build checks only",
       .bundle = BundleType::deb,
       .downloads = 0,
       .replaced = false,
       .exit_requested = false},
      {.name = "rpm build checks only",
       .bundle = BundleType::rpm,
       .downloads = 0,
       .replaced = false,
       .exit_requested = false},
      {.name = "bad signature", .download_ok = false, .replaced = false, .exit_requested = false},
      {.name = "no APPIMAGE", .appimage_set = false, .replaced = false, .exit_requested = false},
      {.name = "appimage replaced"},
      {.name = "loop already gone", .loop_running = false, .exit_requested = false, .restarted_now = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_restart_plan();
    const Outcome run = run_case(c);
    EXPECT_EQ(run.fetches, c.fetches);
    EXPECT_EQ(run.downloads, c.downloads);
    EXPECT_EQ(run.replaced.size(), c.replaced ? 1u : 0u);
    if (c.replaced && !run.replaced.empty()) {
      EXPECT_EQ(run.replaced[0], appimage_file());
    }
    if (c.exit_requested) {
      EXPECT_EQ(run.exit_codes, std::vector<int>{2147483647});
      EXPECT_EQ(run.parked, 1);
      EXPECT_EQ(run.pre_exit, 0);
      // The loop's end finds the plan: the replaced file, the same arguments.
      auto plan = take_restart_plan();
      // An assertion that ends the test, because the lines below dereference the plan.
      ASSERT_TRUE(plan);
      EXPECT_EQ(plan->program, appimage_file());
      EXPECT_EQ(plan->args, (std::vector<std::string>{"--one", "two words"}));
    } else {
      EXPECT_TRUE(run.exit_codes.empty());
      EXPECT_FALSE(take_restart_plan());
    }
    EXPECT_EQ(run.restarted.size(), c.restarted_now ? 1u : 0u);
    if (c.restarted_now) {
      EXPECT_EQ(run.pre_exit, 1);  // the clean-up the loop would have run
      EXPECT_EQ(run.restarted[0].program, appimage_file());
    }
  }
}

}  // namespace
}  // namespace corvella::update
