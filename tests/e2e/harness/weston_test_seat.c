/* A seat for weston's headless backend that the end-to-end tests drive, as xdotool drives
 * an X server: a pointer and a keyboard fed from a control socket, and what the
 * compositor itself knows (its windows top to bottom, the keyboard focus, the picture
 * on the output) read back through the same socket. Every change of keyboard focus also
 * goes to weston's log.
 *
 * Loaded with `weston --modules=<this file>`; the socket's path comes from
 * CORVELLA_WESTON_CONTROL. One command a line, one answer a line:
 *   motion X Y          pointer to X,Y (output coordinates)      -> ok
 *   button CODE 1|0     press or release (evdev code, 272 left)  -> ok
 *   key CODE 1|0        press or release (evdev code)            -> ok
 *   windows             the mapped toplevels, top first          -> JSON array
 *   focus               the toplevel with the keyboard focus     -> JSON object or null
 *   close PID           the compositor's close for PID's window  -> ok | none
 *   shot PATH           the next frame as a binary PPM at PATH   -> ok W H (after the frame)
 * The headless backend has no input devices of its own, so without this there is no
 * seat, no focus and no input at all. */
#define _GNU_SOURCE /* accept4 */
#include <errno.h>
#include <fcntl.h>
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Exported by libweston for its backends and shells; not in the installed headers. */
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x, double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key, enum wl_keyboard_key_state state,
                enum weston_key_state_update update_state);
void notify_pointer_frame(struct weston_seat* seat);
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* ec, const char* seat_name);
void weston_seat_init_pointer(struct weston_seat* seat);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
void weston_output_damage(struct weston_output* output);

struct test_seat {
  struct weston_compositor* compositor;
  struct weston_seat seat;
  struct wl_listener focus_listener;
  struct wl_event_source* accept_source;
  int listen_fd;
};

struct client {
  struct test_seat* ts;
  int fd;
  struct wl_event_source* source;
  char buf[4096];
  size_t len;
  /* a pending shot */
  struct wl_listener frame_listener;
  struct weston_output* shot_output;
  char shot_path[1024];
};

static void now(struct timespec* ts) { clock_gettime(CLOCK_MONOTONIC, ts); }

static void reply(struct client* c, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(c->fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= (size_t)w;
  }
}

/* JSON string of `s` (NULL as ""), appended to `out`. */
static void json_string(FILE* out, const char* s) {
  fputc('"', out);
  for (; s && *s; ++s) {
    unsigned char ch = (unsigned char)*s;
    if (ch == '"' || ch == '\\') fprintf(out, "\\%c", ch);
    else if (ch < 0x20) fprintf(out, "\\u%04x", ch);
    else fputc(ch, out);
  }
  fputc('"', out);
}

static struct weston_desktop_surface* toplevel_of(struct weston_surface* surface) {
  return surface ? weston_surface_get_desktop_surface(surface) : NULL;
}

static void describe(FILE* out, struct weston_view* view, struct weston_desktop_surface* ds) {
  struct weston_geometry g = weston_desktop_surface_get_geometry(ds);
  fprintf(out, "{\"pid\": %d, \"title\": ", (int)weston_desktop_surface_get_pid(ds));
  json_string(out, weston_desktop_surface_get_title(ds));
  fputs(", \"app_id\": ", out);
  json_string(out, weston_desktop_surface_get_app_id(ds));
  fprintf(out,
          ", \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"maximized\": %s, \"fullscreen\": %s, "
          "\"activated\": %s}",
          (int)view->geometry.x + g.x, (int)view->geometry.y + g.y, g.width, g.height,
          weston_desktop_surface_get_maximized(ds) ? "true" : "false",
          weston_desktop_surface_get_fullscreen(ds) ? "true" : "false",
          weston_desktop_surface_get_activated(ds) ? "true" : "false");
}

/* Every mapped toplevel view in stacking order, top first (the layers as the shell
 * keeps them; a hidden or minimised window is in none of them). */
static char* list_windows(struct test_seat* ts) {
  char* text = NULL;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  struct weston_layer* layer;
  int first = 1;
  fputc('[', out);
  wl_list_for_each(layer, &ts->compositor->layer_list, link) {
    struct weston_view* view;
    wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
      struct weston_desktop_surface* ds = toplevel_of(view->surface);
      if (!ds || !weston_view_is_mapped(view)) continue;
      if (!first) fputs(", ", out);
      first = 0;
      describe(out, view, ds);
    }
  }
  fputs("]\n", out);
  fclose(out);
  return text;
}

static struct weston_view* view_of(struct weston_surface* surface) {
  struct weston_view* view;
  wl_list_for_each(view, &surface->views, surface_link) return view;
  return NULL;
}

static char* keyboard_focus(struct test_seat* ts) {
  struct weston_keyboard* kb = weston_seat_get_keyboard(&ts->seat);
  struct weston_desktop_surface* ds = toplevel_of(kb ? kb->focus : NULL);
  struct weston_view* view = ds ? view_of(kb->focus) : NULL;
  char* text = NULL;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (view) describe(out, view, ds);
  else fputs("null", out);
  fputc('\n', out);
  fclose(out);
  return text;
}

static void on_focus(struct wl_listener* listener, void* data) {
  struct weston_keyboard* kb = data;
  struct weston_desktop_surface* ds = toplevel_of(kb->focus);
  (void)listener;
  if (ds)
    weston_log("test seat: keyboard focus on '%s' (pid %d)\n", weston_desktop_surface_get_title(ds),
               (int)weston_desktop_surface_get_pid(ds));
  else weston_log("test seat: keyboard focus on no window\n");
}

static int close_window(struct test_seat* ts, int pid) {
  struct weston_layer* layer;
  wl_list_for_each(layer, &ts->compositor->layer_list, link) {
    struct weston_view* view;
    wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
      struct weston_desktop_surface* ds = toplevel_of(view->surface);
      if (ds && weston_view_is_mapped(view) && weston_desktop_surface_get_pid(ds) == pid) {
        weston_desktop_surface_close(ds);
        return 1;
      }
    }
  }
  return 0;
}

static void on_frame(struct wl_listener* listener, void* data) {
  struct client* c = wl_container_of(listener, c, frame_listener);
  struct weston_output* output = c->shot_output;
  struct weston_compositor* ec = output->compositor;
  const int w = output->current_mode->width, h = output->current_mode->height;
  uint32_t* pixels = malloc((size_t)w * (size_t)h * 4);
  char answer[64];
  (void)data;
  wl_list_remove(&c->frame_listener.link);
  wl_list_init(&c->frame_listener.link);
  c->shot_output = NULL;
  if (!pixels || ec->renderer->read_pixels(output, ec->read_format, pixels, 0, 0, w, h) < 0) {
    free(pixels);
    reply(c, "error read_pixels\n");
    return;
  }
  FILE* out = fopen(c->shot_path, "wb");
  if (!out) {
    free(pixels);
    reply(c, "error open\n");
    return;
  }
  /* a8r8g8b8 / x8r8g8b8 in native order: 0xAARRGGBB per pixel. */
  const int flip = ec->capabilities & WESTON_CAP_CAPTURE_YFLIP;
  fprintf(out, "P6\n%d %d\n255\n", w, h);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = pixels + (size_t)(flip ? h - 1 - y : y) * (size_t)w;
    for (int x = 0; x < w; ++x) {
      const unsigned char rgb[3] = {(unsigned char)(row[x] >> 16), (unsigned char)(row[x] >> 8), (unsigned char)row[x]};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
  free(pixels);
  snprintf(answer, sizeof answer, "ok %d %d\n", w, h);
  reply(c, answer);
}

static void start_shot(struct client* c, const char* path) {
  struct weston_output* output;
  if (c->shot_output || wl_list_empty(&c->ts->compositor->output_list)) {
    reply(c, "error busy or no output\n");
    return;
  }
  output = wl_container_of(c->ts->compositor->output_list.next, output, link);
  snprintf(c->shot_path, sizeof c->shot_path, "%s", path);
  c->shot_output = output;
  c->frame_listener.notify = on_frame;
  wl_signal_add(&output->frame_signal, &c->frame_listener);
  weston_output_damage(output);
  weston_output_schedule_repaint(output);
}

static void run_command(struct client* c, char* line) {
  struct test_seat* ts = c->ts;
  struct timespec t;
  char word[16] = "", path[1024] = "";
  double x = 0, y = 0;
  int code = 0, down = 0, pid = 0;
  now(&t);
  if (sscanf(line, "motion %lf %lf", &x, &y) == 2) {
    notify_motion_absolute(&ts->seat, &t, x, y);
    notify_pointer_frame(&ts->seat);
    reply(c, "ok\n");
  } else if (sscanf(line, "button %d %d", &code, &down) == 2) {
    notify_button(&ts->seat, &t, code, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    notify_pointer_frame(&ts->seat);
    reply(c, "ok\n");
  } else if (sscanf(line, "key %d %d", &code, &down) == 2) {
    notify_key(&ts->seat, &t, (uint32_t)code, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
               STATE_UPDATE_AUTOMATIC);
    reply(c, "ok\n");
  } else if (sscanf(line, "close %d", &pid) == 1) {
    reply(c, close_window(ts, pid) ? "ok\n" : "none\n");
  } else if (sscanf(line, "shot %1023s", path) == 1) {
    start_shot(c, path);
  } else if (sscanf(line, "%15s", word) == 1 && (!strcmp(word, "windows") || !strcmp(word, "focus"))) {
    char* text = !strcmp(word, "windows") ? list_windows(ts) : keyboard_focus(ts);
    reply(c, text);
    free(text);
  } else {
    reply(c, "error unknown command\n");
  }
}

static void drop_client(struct client* c) {
  if (c->shot_output) wl_list_remove(&c->frame_listener.link);
  wl_event_source_remove(c->source);
  close(c->fd);
  free(c);
}

static int on_client(int fd, uint32_t mask, void* data) {
  struct client* c = data;
  ssize_t n;
  (void)mask;
  n = read(fd, c->buf + c->len, sizeof c->buf - 1 - c->len);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    drop_client(c);
    return 0;
  }
  c->len += (size_t)n;
  c->buf[c->len] = '\0';
  char *start = c->buf, *nl;
  while ((nl = strchr(start, '\n'))) {
    *nl = '\0';
    run_command(c, start);
    start = nl + 1;
  }
  c->len = strlen(start);
  memmove(c->buf, start, c->len + 1);
  if (c->len == sizeof c->buf - 1) drop_client(c); /* a line longer than the buffer */
  return 0;
}

static int on_accept(int fd, uint32_t mask, void* data) {
  struct test_seat* ts = data;
  int cfd = accept4(fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
  struct client* c;
  (void)mask;
  if (cfd < 0) return 0;
  c = calloc(1, sizeof *c);
  if (!c) {
    close(cfd);
    return 0;
  }
  c->ts = ts;
  c->fd = cfd;
  wl_list_init(&c->frame_listener.link);
  c->source =
      wl_event_loop_add_fd(wl_display_get_event_loop(ts->compositor->wl_display), cfd, WL_EVENT_READABLE, on_client, c);
  return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  const char* path = getenv("CORVELLA_WESTON_CONTROL");
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  struct test_seat* ts;
  (void)argc;
  (void)argv;
  if (!path || strlen(path) >= sizeof addr.sun_path) {
    weston_log("test seat: CORVELLA_WESTON_CONTROL is not set or too long\n");
    return -1;
  }
  ts = calloc(1, sizeof *ts);
  if (!ts) return -1;
  ts->compositor = compositor;
  weston_seat_init(&ts->seat, compositor, "default");
  weston_seat_init_pointer(&ts->seat);
  if (weston_seat_init_keyboard(&ts->seat, NULL) < 0) {
    weston_log("test seat: no keyboard (is xkb-data installed?)\n");
    return -1;
  }
  ts->focus_listener.notify = on_focus;
  wl_signal_add(&weston_seat_get_keyboard(&ts->seat)->focus_signal, &ts->focus_listener);

  strcpy(addr.sun_path, path);
  unlink(path);
  ts->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (ts->listen_fd < 0 || bind(ts->listen_fd, (struct sockaddr*)&addr, sizeof addr) < 0 ||
      listen(ts->listen_fd, 8) < 0) {
    weston_log("test seat: cannot listen on %s: %s\n", path, strerror(errno));
    return -1;
  }
  ts->accept_source = wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), ts->listen_fd,
                                           WL_EVENT_READABLE, on_accept, ts);
  weston_log("test seat: listening on %s\n", path);
  return 0;
}
