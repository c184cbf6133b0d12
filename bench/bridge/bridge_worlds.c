// Where the bridge's time goes in the web process: one page, one trivial handler, the
// same answer, reached five ways (bench_worlds.py drives it and reads the page's figures).
//
//   raw       the page's world posts to a handler of its own world (the floor's call)
//   world     the isolated world posts to a handler of its own world, nothing crossing
//   crossing  the page hands a DOM event to the isolated world, which posts, and the
//             answer comes back as a DOM event (the least a bridge across worlds does)
//   payload   the same crossing carrying a bridge call's text out and the shell's frame
//             back, neither read
//   bridge    the shell's own page scripts (bridge core, messenger, GTK transport) over
//             the same handler, which answers each call with the shell's frame at once
//
// usage: bridge-worlds URL PAGE_SCRIPT WORLD_SCRIPT
// PAGE_SCRIPT runs in the page's world, WORLD_SCRIPT in the bridge's world, both in the
// top frame at document start.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WORLD "corvella-bridge"

// The raw handlers answer with the window's state, as the floor does.
static gboolean on_raw(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer window) {
  (void)manager;
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), gtk_window_is_maximized(window));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The bridge's handler answers "<address>\n{"id":N,...}" with the frame of {"id":N,"ok":false}.
static gboolean on_bridge(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer window) {
  (void)manager;
  char* text = jsc_value_to_string(message);
  const char* id = text ? strstr(text, "{\"id\":") : NULL;
  char frame[96];
  snprintf(frame, sizeof frame, "{\"reply\":\"{\\\"id\\\":%ld,\\\"ok\\\":%s}\"}", id ? strtol(id + 6, NULL, 10) : 0L,
           gtk_window_is_maximized(window) ? "true" : "false");
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), frame);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void add_script(WebKitUserContentManager* content, const char* path, const char* world) {
  gchar* source = NULL;
  GError* error = NULL;
  if (!g_file_get_contents(path, &source, NULL, &error)) {
    fprintf(stderr, "bridge-worlds: %s\n", error->message);
    exit(2);
  }
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, NULL, NULL)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: bridge-worlds URL PAGE_SCRIPT WORLD_SCRIPT\n");
    return 2;
  }

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Corvella");
  gtk_window_set_default_size(window, 1360, 900);
  gtk_window_set_decorated(window, FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "world", WORLD);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvella", WORLD);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_raw), window);
  g_signal_connect(content, "script-message-with-reply-received::world", G_CALLBACK(on_raw), window);
  g_signal_connect(content, "script-message-with-reply-received::corvella", G_CALLBACK(on_bridge), window);
  add_script(content, argv[2], NULL);
  add_script(content, argv[3], WORLD);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  g_object_unref(content);
  // The shell's policy on a software rasteriser, so the five ways run as the shell's do.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
