// The engine's GL set-up for the UI process, started ahead of the engine on a thread of
// its own.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <pthread.h>

#include <cstdlib>

#include <system_error>

#include "platform/gtk/backend.hpp"
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace corvella::platform::gtk {

// NOTE: with compositing on, WebKitGTK 2.50 sets up GL in the UI process as the web
// context is made, on the loop thread, before the context can launch the web process:
// an EGL display on GDK's X display and, with no GPU (Mesa's software rasteriser), a
// surfaceless one, each loading the GL driver (with llvmpipe that is Mesa and LLVM: about
// 50 ms of a core here). EGL hands out one display per platform and native display, and
// initialising a display already initialised returns at once, so a thread that opens
// the same displays first does that work beside the window's own, and the engine finds
// it done (or waits on the display's lock for the rest). What it opens the engine would
// open anyway: no display more, no memory more. Measured side by side on llvmpipe with
// compositing forced on, the hosted page loads 3-12% sooner; the window, which has to
// share the second core with this thread, is mapped about 30 ms later, still well ahead
// of a bare WebKitGTK program. With compositing off the engine's set-up comes after the
// web process is launched, beside it, so nothing is started here.
void allow_graphics_warmup() {
#ifdef GDK_WINDOWING_X11
  // The thread talks to the X server over GDK's connection: Xlib must lock it.
  XInitThreads();
#endif
}

// NOTE: with compositing off, WebKitGTK 2.50 still sets up an EGL display in the UI
// process as it launches the first web process, only to name that display's DRM render
// node to it; on Mesa's llvmpipe that loads Mesa and LLVM here (about 14 MiB of this
// process's PSS, and tens of ms of a core beside the web process's start) for a node
// software GL does not have. The same set-up also starts the engine's watch on GTK's
// settings (theme, dark preference, fonts) that the web processes follow, so it must
// still run; only its EGL must come up empty. GLVND's EGL reads its list of GL drivers once, at its first call:
// made here with the list pointed at no file, this process's EGL has no driver for good.
// The variable goes again at once, before the engine starts a process, so the web
// process (which draws, and loads its GL driver as before) gets the user's environment.
// Without GLVND the variable means nothing and the driver loads as before. A list the
// user set is left alone.
void keep_gl_driver_out() {
  static constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
  if (getenv(kVendorFiles) || getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  setenv(kVendorFiles, "/dev/null", 1);
  (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  unsetenv(kVendorFiles);
}

std::jthread start_graphics_warmup(GdkDisplay* display, bool software_gl) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_DISPLAY(display)) return {};
  Display* x_display = gdk_x11_display_get_xdisplay(display);
  const auto initialise = [](EGLDisplay egl) {
    if (egl != EGL_NO_DISPLAY) (void)eglInitialize(egl, nullptr, nullptr);
  };
  try {
    return std::jthread([x_display, software_gl, initialise] {
      pthread_setname_np(pthread_self(), "gl-warmup");
      initialise(eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x_display, nullptr));
      if (software_gl) initialise(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
    });
  } catch (const std::system_error&) {
    return {};  // no thread: the engine does it all itself, as it would anyway
  }
#else
  (void)display;
  (void)software_gl;
  return {};
#endif
}

}  // namespace corvella::platform::gtk
