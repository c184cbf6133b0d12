// The bridge round-trip floor: the least a GTK + WebKitGTK program does to answer a
// page's call — one script-message-with-reply handler in the page's own world that
// answers at once with the window's maximised state. The shell's bridge (messenger
// world, permission check, runtime and loop hops) is measured against this.
//
// usage: bridge-floor URL   (the page calls window.webkit.messageHandlers.floor)
// BRIDGE_FLOOR_COMPOSITING=never turns GPU compositing off, as the shell does on a
// software rasteriser.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkWindow* window;

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  (void)manager;
  (void)user_data;
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), gtk_window_is_maximized(window));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    fprintf(stderr, "usage: bridge-floor URL\n");
    return 2;
  }

  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Corvella");
  gtk_window_set_default_size(window, 1360, 900);
  gtk_window_set_decorated(window, FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  g_object_unref(content);
  const char* compositing = getenv("BRIDGE_FLOOR_COMPOSITING");
  if (compositing && strcmp(compositing, "never") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
