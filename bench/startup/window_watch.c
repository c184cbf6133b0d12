// Tells when top-level windows come on screen, from the X server's own events: no polling.
// Listens for the root window's substructure events (selected before any measured program
// starts, so no map can be missed) and prints one line per event, flushed at once:
//
//   map <seconds> <pid> <window>     the window (or the frame the window manager put it in)
//                                    was mapped: it is on screen
//   paint <seconds> <pid> <window>   the program drew into it for the first time
//
// <seconds> is CLOCK_MONOTONIC, the clock of Python's time.monotonic(); <pid> is the
// window's _NET_WM_PID (0 when it has none). Prints "ready" once it listens.
//
// usage: window-watch   (DISPLAY from the environment; ends when stdin closes)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#define MAX_WINDOWS 4096

struct tracked {
  Window client, frame;
  Damage damage;
  int painted;
};

static struct tracked windows[MAX_WINDOWS];
static int n_windows;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static unsigned long window_pid(Display* dpy, Window w, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  unsigned long pid = 0;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1)
    pid = *(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

static struct tracked* find(Window w) {
  for (int i = 0; i < n_windows; ++i)
    if (windows[i].client == w || windows[i].frame == w) return &windows[i];
  return NULL;
}

// A new window: X reuses the numbers of a client that has gone, so whatever was known
// under this number belongs to an older window and is forgotten.
static struct tracked* track(Display* dpy, Window client, int has_damage) {
  struct tracked* t = find(client);
  if (!t) {
    if (n_windows == MAX_WINDOWS) n_windows = 0;  // a long run: forget the oldest
    t = &windows[n_windows++];
  }
  t->client = client;
  t->frame = 0;
  t->painted = 0;
  // Damage on the client window reports the program's own drawing into it.
  t->damage = has_damage ? XDamageCreate(dpy, client, XDamageReportNonEmpty) : 0;
  return t;
}

static int ignore_errors(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  (void)e;
  return 0;  // windows vanish under us all the time
}

int main(void) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fputs("window-watch: cannot open the display\n", stderr);
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(dpy);
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  int damage_event = 0, damage_error = 0;
  const int has_damage = XDamageQueryExtension(dpy, &damage_event, &damage_error);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  puts("ready");
  fflush(stdout);

  struct pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      const double at = now();
      if (ev.type == CreateNotify && ev.xcreatewindow.parent == root && !ev.xcreatewindow.override_redirect) {
        track(dpy, ev.xcreatewindow.window, has_damage);
      } else if (ev.type == ReparentNotify && ev.xreparent.event == root) {
        // The window manager put a client into its frame: the frame's map is the one seen.
        struct tracked* t = find(ev.xreparent.window);
        if (t && t->client == ev.xreparent.window) t->frame = ev.xreparent.parent;
      } else if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) {
        struct tracked* t = find(ev.xmap.window);
        const Window client = t ? t->client : ev.xmap.window;
        printf("map %.6f %lu 0x%lx\n", at, window_pid(dpy, client, pid_atom), client);
        fflush(stdout);
      } else if (has_damage && ev.type == damage_event + XDamageNotify) {
        XDamageNotifyEvent* d = (XDamageNotifyEvent*)&ev;
        struct tracked* t = find(d->drawable);
        XDamageSubtract(dpy, d->damage, None, None);
        if (t && !t->painted) {
          t->painted = 1;
          printf("paint %.6f %lu 0x%lx\n", at, window_pid(dpy, t->client, pid_atom), t->client);
          fflush(stdout);
        }
      }
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
