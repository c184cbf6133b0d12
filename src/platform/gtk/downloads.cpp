// Downloads of the main webview: the page's own (a `download` link, an attachment) and
// the exports the shell saves for it (blob: and data: new-window requests). Each goes
// to the user's download folder under a name no other file has, and a notification
// says where it went.
#include <filesystem>
#include <string>

#include "platform/gtk/backend.hpp"
#include "platform/notifications.hpp"
#include "support/file_name.hpp"

namespace corvella::platform::gtk {
namespace {

constexpr const char* kWatchedKey = "corvella-download-watched";

std::filesystem::path download_folder() {
  // XDG_DOWNLOAD_DIR from the user's user-dirs.dirs, else ~/Downloads.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The same queue as the page's notifications: off the loop thread, and the text (the
// name comes from the page) escaped for whatever the notification service reads.
void notify(const GtkApp& app, std::string title, std::string body) {
  Toast toast;
  toast.app_name = "Corvella";
  toast.identity = app.identifier();
  toast.title = std::move(title);
  toast.body = std::move(body);
  show_toast(std::move(toast));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto folder = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string wanted = support::safe_file_name(suggested ? suggested : "");
  const std::string name = support::unique_file_name(wanted, [&](std::string_view candidate) {
    std::error_code exists_ec;
    return std::filesystem::exists(folder / std::string(candidate), exists_ec) || exists_ec;
  });
  if (name.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto path = folder / name;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Never over another file, even one that appeared since the check.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Given the application, which disconnects them before it goes.
void on_finished(WebKitDownload* download, gpointer app) {
  const char* destination = webkit_download_get_destination(download);
  if (!destination) return;  // failed or cancelled: reported by "failed"
  GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
  if (!path) return;
  const std::filesystem::path saved(path.get());
  notify(*static_cast<GtkApp*>(app), "Download saved", "Saved " + saved.filename().string() + " in " + saved.parent_path().string());
}

void on_failed(WebKitDownload*, GError* error, gpointer app) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  notify(*static_cast<GtkApp*>(app), "Download failed", error && error->message ? error->message : "The file could not be saved.");
}

}  // namespace

void GtkApp::watch_download(WebKitDownload* download) {
  if (WebKitWebView* view = webkit_download_get_web_view(download))
    windows_.each([view](GtkShellWindow& window) {
      if (window.web_view() == view) window.load_became_download();
    });
  // The shell's own downloads are also announced by the context: handle each once.
  if (g_object_get_data(G_OBJECT(download), kWatchedKey)) return;
  g_object_set_data(G_OBJECT(download), kWatchedKey, GINT_TO_POINTER(1));
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
  signals_.connect(download, "finished", G_CALLBACK(&on_finished), this);
  signals_.connect(download, "failed", G_CALLBACK(&on_failed), this);
}

void GtkApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  static_cast<GtkApp*>(self)->watch_download(download);
}

}  // namespace corvella::platform::gtk
