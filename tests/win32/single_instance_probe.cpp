// A small Win32 program built from the shell's own single-instance and window-state code,
// run as several processes under Wine by run_probe.py:
//   probe first <out-file> [n]   become the first copy; write each hand-over to <out-file>;
//                                end after n of them (default 1)
//   probe second [args...]       launch again: hand over and end with 0
//   probe foreign                send a WM_COPYDATA with another marker to the hand-over window
//   probe state                  round-trip the window-state file through the roaming folder
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/os.hpp"
#include "state/handover.hpp"
#include "state/services.hpp"
#include "state/window_state.hpp"

namespace {

constexpr const char* kIdentifier = "com.tarnwick.corvella";

const char* role_name(corvella::platform::InstanceClaim::Role r) {
  using Role = corvella::platform::InstanceClaim::Role;
  return r == Role::First ? "first" : r == Role::Forwarded ? "forwarded" : "unguarded";
}

int first(const std::vector<std::string>& args) {
  if (args.size() < 3) return 2;
  const std::filesystem::path out = std::filesystem::u8path(args[2]);
  const int wanted = args.size() > 3 ? std::stoi(args[3]) : 1;
  int received = 0;
  std::ofstream file(out, std::ios::binary);
  auto claim = corvella::state::start_single_instance(
      kIdentifier,
      [&](const std::vector<std::string>& argv, const std::string& cwd, const corvella::platform::LaunchActivation&) {
        file << "cwd=" << cwd << "\n";
        for (const auto& a : argv) file << "arg=" << a << "\n";
        file << "end\n";
        file.flush();
        if (++received >= wanted) PostQuitMessage(0);
      });
  std::printf("%s\n", role_name(claim.role));
  std::fflush(stdout);
  if (claim.role != corvella::platform::InstanceClaim::Role::First) return 1;
  SetTimer(nullptr, 0, 120'000, nullptr);  // a missing hand-over ends the run
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) return 3;
    DispatchMessageW(&msg);
  }
  claim.guard.reset();  // release the mutex, destroy the window
  return 0;
}

int second() {
  auto claim = corvella::state::start_single_instance(kIdentifier, nullptr);
  std::printf("%s\n", role_name(claim.role));
  return claim.role == corvella::platform::InstanceClaim::Role::Forwarded ? 0 : 1;
}

int foreign() {
  const auto names = corvella::state::instance_names(kIdentifier);
  const std::wstring cls(names.window_class.begin(), names.window_class.end());
  const std::wstring title(names.window_title.begin(), names.window_title.end());
  HWND hwnd = FindWindowW(cls.c_str(), title.c_str());
  if (!hwnd) {
    std::printf("no hand-over window\n");
    return 1;
  }
  char text[] = "C:\\foreign|should-not-arrive";
  COPYDATASTRUCT data{7, sizeof text, text};
  const LRESULT r = SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  std::printf("foreign answered %ld\n", long(r));
  return r == 1 ? 0 : 1;
}

int state_round_trip() {
  using corvella::state::RecordMap;
  auto path = corvella::state::state_file_path(kIdentifier);
  if (!path) return 1;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  const RecordMap first{{"main", {1280, 800, -1900, 90, -1910, 80, true, false, false, false}}};
  const RecordMap second{{"main", {1024, 700, 160, 90, 160, 90, false, true, false, false}}, {"other", {}}};
  for (const RecordMap* records : {&first, &second}) {
    if (auto saved = corvella::platform::replace_file(*path, corvella::state::format_state_file(*records)); !saved) {
      std::printf("save failed: %s\n", saved.error().message.c_str());
      return 1;
    }
    if (corvella::state::load_window_states(*path) != *records) {
      std::printf("read back differs\n");
      return 1;
    }
  }
  // The folder holds the file alone: no temporary file is left behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(path->parent_path())) entries += e.is_regular_file();
  std::printf("state %s %d\n", path->u8string().c_str(), entries);
  return entries == 1 ? 0 : 1;
}

}  // namespace

int main() {
  const auto args = corvella::platform::process_arguments();
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "first") return first(args);
  if (mode == "second") return second();
  if (mode == "foreign") return foreign();
  if (mode == "state") return state_round_trip();
  std::fprintf(stderr, "usage: probe first|second|foreign|state\n");
  return 2;
}
