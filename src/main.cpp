// Process entry.
#include <cstdio>
#include <cstdlib>

#include "lib/startup.hpp"

int main() {
  const int code = corvella::lib::run();
  // NOTE: detached threads (the runtime's workers, the notifier, an update check still in
  // flight) run until the process ends; static destructors would tear their libraries'
  // state down under them. Everything that must outlive the process (the state file,
  // the single-instance release) is done before run() returns, so end here.
  std::fflush(nullptr);
  std::_Exit(code);
}
