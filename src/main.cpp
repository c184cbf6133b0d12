// Process entry.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/command_line.hpp"
#include "lib/startup.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  // --version and --help are answered before anything of the shell exists: no display,
  // no single-instance lock, no network.
  if (const auto info = corvella::lib::info_request(std::vector<std::string>(argv, argv + argc))) {
    const int code = corvella::lib::print_info(*info);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  const int code = corvella::lib::run();
  // NOTE: detached threads (the runtime's workers, the notifier, an update check still in
  // flight) run until the process ends; static destructors would tear their libraries'
  // state down under them. Everything that must outlive the process (the state file,
  // the single-instance release) is done before run() returns, so end here.
#if defined(__SANITIZE_ADDRESS__)
  // Sanitizer builds: the leak check at exit, which _Exit would skip. The application, its
  // windows and their widgets are gone by now; what is still reachable is not a leak.
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(code);
}
