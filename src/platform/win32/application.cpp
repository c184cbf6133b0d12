// Windows: the window shell (Win32 + WebView2) is not part of this build yet. The
// executable links and starts with every portable layer in place, then stops here with
// a clear message instead of showing nothing.
#include <cstdio>
#include <cstdlib>

#include "platform/application.hpp"

namespace corvella::platform {

std::unique_ptr<Application> make_application(AppOptions /*options*/) {
  std::fputs("Corvella desktop: fatal: the Windows window shell is not built yet (Win32 + WebView2 backend missing)\n",
             stderr);
  std::exit(1);
}

}  // namespace corvella::platform
