// Downloads of the main webview: the page's own (a `download` link, an attachment) and
// the exports the shell saves for it (blob: and data: new-window requests). Each goes
// to the user's download folder under a name no other entry has, created by the shell
// itself (exclusive, never through a link), and one notification says how it ended.
#include <filesystem>
#include <string>

#include "platform/downloads.hpp"
#include "platform/files.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/notifications.hpp"

namespace corvella::platform::gtk {
namespace {

constexpr const char* kWatchedKey = "corvella-download-watched";
constexpr const char* kLifeKey = "corvella-download-life";
// NOTE: WebKit writes a download to "<destination>.wkdownload" and moves it over the
// destination at the end: a name is only used when nothing (no link either) has that
// temporary name. (Made ahead by the shell, GLib would keep a "~" backup of it.)
constexpr std::string_view kEngineSuffix = ".wkdownload";

std::filesystem::path download_folder() {
  // XDG_DOWNLOAD_DIR from the user's user-dirs.dirs, else ~/Downloads.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

DownloadLife& life_of(WebKitDownload* download) {
  auto* life = static_cast<DownloadLife*>(g_object_get_data(G_OBJECT(download), kLifeKey));
  if (!life) {
    life = new DownloadLife;
    g_object_set_data_full(G_OBJECT(download), kLifeKey, life,
                           [](gpointer p) { delete static_cast<DownloadLife*>(p); });
  }
  return *life;
}

// The same queue as the page's notifications: off the loop thread, and the text (the
// name comes from the page) escaped for whatever the notification service reads.
void notify(const GtkApp& app, const std::optional<DownloadNotice>& notice) {
  if (!notice) return;
  Toast toast;
  toast.app_name = "Corvella";
  toast.identity = app.identifier();
  toast.title = notice->title;
  toast.body = notice->body;
  show_toast(std::move(toast));
}

// What a download that did not finish leaves behind goes: the shell's file and the
// engine's temporary one (each removed itself, never through a link).
void remove_partial(const DownloadLife& life) {
  if (!life.leaves_partial_file() || life.destination().empty()) return;
  remove_file(life.destination());
  remove_file(life.destination().string() + std::string(kEngineSuffix));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer app) {
  DownloadLife& life = life_of(download);
  const auto folder = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto claimed = claim_new_file(folder, suggested ? suggested : "", kEngineSuffix);
  GCharPtr uri(claimed ? g_filename_to_uri(claimed->c_str(), nullptr, nullptr) : nullptr);
  if (!uri) {
    if (claimed) {
      life.set_destination(*claimed);
      notify(*static_cast<GtkApp*>(app), life.failed({}));
      remove_partial(life);
    } else {
      notify(*static_cast<GtkApp*>(app), life.failed(std::string(kDownloadNotSaved) + " " + claimed.error().message));
    }
    webkit_download_cancel(download);
    return TRUE;
  }
  life.set_destination(*claimed);
  // The shell made the file, empty: the engine writes into its temporary one and moves
  // it over this one.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Given the application, which disconnects them before it goes.
void on_finished(WebKitDownload* download, gpointer app) {
  DownloadLife& life = life_of(download);
  // NOTE: WebKit emits "finished" after "failed" too (a cut-off transfer, a full disk, a
  // cancel), with the destination still set: only the first end counts.
  notify(*static_cast<GtkApp*>(app), life.finished());
  remove_partial(life);
}

void on_failed(WebKitDownload* download, GError* error, gpointer app) {
  DownloadLife& life = life_of(download);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    notify(*static_cast<GtkApp*>(app), life.cancelled());
  } else {
    notify(*static_cast<GtkApp*>(app), life.failed(error && error->message ? error->message : ""));
  }
  remove_partial(life);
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
  (void)life_of(download);
  signals_.connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), this);
  signals_.connect(download, "finished", G_CALLBACK(&on_finished), this);
  signals_.connect(download, "failed", G_CALLBACK(&on_failed), this);
}

void GtkApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  static_cast<GtkApp*>(self)->watch_download(download);
}

}  // namespace corvella::platform::gtk
