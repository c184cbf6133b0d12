// The desktop-wide shortcut on X11: a passive grab of the chord on the root window.
// Wayland gives a client no such grab.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#endif

#include <array>

#include "platform/gtk/backend.hpp"

namespace corvella::platform::gtk {
namespace {

#ifdef GDK_WINDOWING_X11

// The modifier bit NumLock sets on this server (Mod2 on most, but the map decides).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return Mod2Mask;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  for (int m = 0; m < 8 && num_lock != 0; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

class X11Grab final : public GlobalShortcut {
 public:
  X11Grab(GdkDisplay* display, KeyCode code, unsigned modifiers, std::function<void()> on_pressed)
      : display_(display),
        xdisplay_(gdk_x11_display_get_xdisplay(display)),
        root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
        code_(code),
        modifiers_(modifiers),
        on_pressed_(std::move(on_pressed)) {
    const unsigned num = num_lock_mask(xdisplay_);
    // NOTE: a grab matches the modifier state exactly, so CapsLock and NumLock (which are
    // modifiers to X) each need a grab of their own or the chord dies while they are on.
    variants_ = {0u, unsigned(LockMask), num, unsigned(LockMask) | num};
  }

  ~X11Grab() override {
    gdk_window_remove_filter(root_, &X11Grab::filter, this);
    if (grabbed_) ungrab();
  }

  // Fails when another client holds the chord (BadAccess); nothing stays grabbed then.
  Result<void> grab() {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : variants_)
      XGrabKey(xdisplay_, code_, modifiers_ | lock, GDK_WINDOW_XID(root_), False, GrabModeAsync, GrabModeAsync);
    // Synchronous: the server's answer to every grab is in before it returns.
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      ungrab();
      return fail(error == BadAccess ? "another program holds this key combination"
                                     : "the X server refused the key grab (error " + std::to_string(error) + ")");
    }
    grabbed_ = true;
    gdk_window_add_filter(root_, &X11Grab::filter, this);
    return {};
  }

 private:
  void ungrab() {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned lock : variants_) XUngrabKey(xdisplay_, code_, modifiers_ | lock, GDK_WINDOW_XID(root_));
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<X11Grab*>(self_ptr);
    const auto* event = static_cast<XEvent*>(native);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.keycode != self->code_)
      return GDK_FILTER_CONTINUE;
    // The modifiers may be let go first: the key's release ends the press, whatever the
    // state it carries.
    if (event->type == KeyRelease) {
      const bool ours = self->held_;
      self->held_ = false;
      return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }
    constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask;
    if ((event->xkey.state & kChordMask) != self->modifiers_) return GDK_FILTER_CONTINUE;
    // A held key repeats its presses (GDK asks for detectable auto-repeat, so without
    // releases between them): one action per press of the user's.
    if (self->held_) return GDK_FILTER_REMOVE;
    self->held_ = true;
    try {
      self->on_pressed_();
    } catch (...) {
      // Nothing may unwind through GDK.
    }
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  GdkWindow* root_;
  KeyCode code_;
  unsigned modifiers_;
  std::function<void()> on_pressed_;
  std::array<unsigned, 4> variants_{};
  bool grabbed_ = false;
  bool held_ = false;
};

#endif

}  // namespace

Result<std::unique_ptr<GlobalShortcut>> make_global_shortcut(const Accelerator& chord,
                                                             std::function<void()> on_pressed) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("there is no display");
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    const GdkAccelerator accel = gdk_accelerator(chord);
    const KeyCode code = XKeysymToKeycode(gdk_x11_display_get_xdisplay(display), accel.keyval);
    if (code == 0) return fail("no key of this keyboard types " + accelerator_label(chord));
    unsigned modifiers = 0;
    if (accel.mods & GDK_CONTROL_MASK) modifiers |= ControlMask;
    if (accel.mods & GDK_SHIFT_MASK) modifiers |= ShiftMask;
    if (accel.mods & GDK_MOD1_MASK) modifiers |= Mod1Mask;
    auto grab = std::make_unique<X11Grab>(display, code, modifiers, std::move(on_pressed));
    if (auto grabbed = grab->grab(); !grabbed) return std::unexpected(grabbed.error());
    return std::unique_ptr<GlobalShortcut>(std::move(grab));
  }
#endif
  (void)chord;
  (void)on_pressed;
  return fail("this display (Wayland) gives applications no global shortcuts");
}

}  // namespace corvella::platform::gtk
