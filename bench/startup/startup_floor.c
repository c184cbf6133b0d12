// The start-up floor: the least a GTK + WebKitGTK program must do to show the
// loader page from a custom scheme and let it probe and hand over to the app
// host. The shell's start-up is measured against this, side by side.
//
// usage: startup-floor [path/to/index.html]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>

#ifndef FLOOR_LOADER_PAGE
#define FLOOR_LOADER_PAGE "index.html"
#endif

static const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Corvella-Desktop/0.1";

static GBytes* loader_page;

// Every path of the local origin answers with the loader page, as in the shell.
static void serve_local(WebKitURISchemeRequest* request, gpointer user_data) {
  (void)user_data;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(loader_page);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(loader_page), "text/html");
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  const char* page_path = argc > 1 ? argv[1] : FLOOR_LOADER_PAGE;
  gchar* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(page_path, &contents, &length, &error)) {
    fprintf(stderr, "startup-floor: cannot read %s: %s\n", page_path, error->message);
    g_error_free(error);
    return 1;
  }
  loader_page = g_bytes_new_take(contents, length);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "corvella", serve_local, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvella");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvella");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Corvella");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 900);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkGeometry hints = {.min_width = 940, .min_height = 640};
  gtk_window_set_geometry_hints(GTK_WINDOW(window), NULL, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, kUserAgent);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  GdkRGBA background = {13 / 255.0, 18 / 255.0, 32 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvella://localhost/index.html");
  gtk_widget_show_all(window);

  gtk_main();
  g_bytes_unref(loader_page);
  return 0;
}
