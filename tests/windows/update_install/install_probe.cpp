// Runs the updater's installation of one package as the shell does on Windows:
// install_update with the real Win32 launch (ShellExecuteW, then the clean-up and exit 0), the
// process's own arguments as the current arguments, SYSTEMROOT from the environment.
// The probe's own settings come from the environment, so its arguments are all
// "current arguments":
//   CORVELLA_PROBE_PACKAGE   the verified package (copied first: the package folder goes)
//   CORVELLA_PROBE_MODE      quiet | passive | basicUi | (unset: no windows settings)
//   CORVELLA_PROBE_TEMP      the temporary folder the work folder goes into
//   CORVELLA_PROBE_PRE_EXIT  file the pre-exit hook writes once the installer was started
//   CORVELLA_PROBE_INSTALLER_ARGS  installerArgs, separated by '|'
//   CORVELLA_PROBE_SYSTEMROOT  the SYSTEMROOT the installation sees (Wine sets its own
//                            from the registry, so it is set here, in the process)
// Exit status 0 once the installer was started (the launch ends the process);
// 1 with the error on standard error when install_update returned.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/os.hpp"
#include "platform/single_instance.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "update/install.hpp"

namespace fs = std::filesystem;
using namespace corvella;

namespace {

std::string required(const char* name) {
  auto value = platform::environment_variable(name);
  if (!value) {
    std::fprintf(stderr, "install_probe: %s is not set\n", name);
    std::exit(2);
  }
  return *value;
}

fs::path as_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(sep, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

int main() {
  const fs::path source = as_path(required("CORVELLA_PROBE_PACKAGE"));
  const fs::path temp = as_path(required("CORVELLA_PROBE_TEMP"));
  const fs::path pre_exit = as_path(required("CORVELLA_PROBE_PRE_EXIT"));
  if (auto root = platform::environment_variable("CORVELLA_PROBE_SYSTEMROOT"))
    SetEnvironmentVariableW(L"SYSTEMROOT", as_path(*root).c_str());

  // A verified package owns its folder, as a finished download does.
  auto folder = update::make_private_folder(temp, "download-");
  if (!folder) {
    std::fprintf(stderr, "install_probe: %s\n", folder.error().message.c_str());
    return 1;
  }
  const fs::path file = *folder / "package";
  std::error_code ec;
  fs::copy_file(source, file, ec);
  if (ec) {
    std::fprintf(stderr, "install_probe: %s\n", ec.message().c_str());
    return 1;
  }
  update::VerifiedPackage package(*folder, file, fs::file_size(file));

  update::PendingUpdate u;
  u.current_version = "1.2.0";
  u.version = "1.3.0";
  u.app_name = "Corvella";
  u.os_name = std::string(platform::os_name());
  u.current_args = platform::process_arguments();
  if (auto mode = platform::environment_variable("CORVELLA_PROBE_MODE")) {
    const std::pair<const char*, update::InstallMode> modes[] = {
        {"quiet", update::InstallMode::quiet},
        {"passive", update::InstallMode::passive},
        {"basicUi", update::InstallMode::basic_ui},
    };
    u.windows.emplace();
    for (const auto& [name, value] : modes)
      if (*mode == name) u.windows->install_mode = value;
  }
  u.installer_args = split(platform::environment_variable("CORVELLA_PROBE_INSTALLER_ARGS").value_or(""), '|');
  u.pre_exit = [pre_exit] { std::ofstream(pre_exit) << "pre-exit ran\n"; };
  u.install = update::InstallEnvironment{
      .launch_installer = &platform::launch_installer,
      // As the shell ends once the installer runs: its clean-up, then status 0.
      .exit_after_launch =
          [&u] {
            u.pre_exit();
            ExitProcess(0);
          },
      .replace_file = &platform::replace_executable,
      .getenv = &platform::environment_variable,
      .temp_root = temp,
  };
  auto installed = update::install_update(u, package);
  std::fprintf(stderr, "install_probe: install_update returned: %s\n",
               installed ? "success" : installed.error().message.c_str());
  return 1;
}
