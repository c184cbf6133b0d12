#include "fake_platform.hpp"

namespace corvella {
namespace testing {

FakeLog& FakeOs::log() {
  static FakeLog log;
  return log;
}

std::string& FakeOs::open_error() {
  static std::string text;
  return text;
}

}  // namespace testing

namespace platform {

Result<void> open_url(std::string_view url) {
  testing::FakeOs::log().add("open_url:" + std::string(url));
  if (!testing::FakeOs::open_error().empty()) return fail(testing::FakeOs::open_error());
  return {};
}

Result<std::filesystem::path> app_config_root() { return std::filesystem::temp_directory_path() / "corvella-fake-config"; }

std::unique_ptr<Application> make_application(AppOptions) { return std::make_unique<testing::FakeApplication>(); }

Result<std::filesystem::path> executable_path() { return std::filesystem::path("/usr/bin/corvella-desktop"); }

}  // namespace platform
}  // namespace corvella
