#pragma once
// The webview of a window: script evaluation, the navigation decision hook and the
// page-bridge transport. Implemented by the platform backend.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::platform {

// A navigation the webview is about to make (top level, redirects included). The URL
// is already parsed by the webview; true lets it go ahead, false cancels it.
using NavigationHook = std::function<bool(std::string_view url)>;

// Why a load of the top document did not finish.
struct LoadFailure {
  enum class Kind {
    Network,          // no answer, too many redirects, TLS... (`reason` is the engine's text)
    RefusedRedirect,  // a server sent the top document to an address of another kind
  } kind = Kind::Network;
  std::string url;     // the address that failed (for a refused redirect: its target)
  std::string reason;  // the engine's message
};

// A load of the top document failed. Returns the address to show instead, or nothing
// to keep the page the window has. The engine's own error page is never shown.
using LoadFailedHook = std::function<std::optional<std::string>(const LoadFailure& failure)>;

// A new-window request (script-opened windows, "_blank" links the page did not
// handle). The shell never opens a second window; the hook decides what happens.
using NewWindowHook = std::function<void(std::string_view url)>;

// One page-bridge message as the transport received it, unread: the address of the
// document that sent it, a newline, and the call. The address is read by the transport
// in a script world the page cannot reach, never the view's current address.
struct IpcMessage {
  std::string text;
  std::string window_label;
  std::string webview_label;
  std::uint64_t document = 0;  // the webview's document number on arrival (set by the router)
};

// Takes the reply text back to the document that sent the message; an empty text sends
// no answer at all. Called once per message, on any thread.
using IpcReplySink = std::function<void(std::string reply_text)>;
// Where the transport hands each message. Runs on the loop thread.
using IpcTransportHandler = std::function<void(IpcMessage, IpcReplySink)>;

// One page-bridge call once its message has been read (see bridge/wire.hpp).
struct IpcCall {
  std::string invoke_key;
  std::string origin_url;
  std::string command;
  std::string args_json;  // checked JSON text of the arguments, not yet materialised
  std::string window_label;
  std::string webview_label;
  std::uint64_t document = 0;  // the webview's document number when the call arrived
};

// How a call is settled. Exactly one of these is sent per call, on any thread.
// What a call is told when the shell itself failed on it; the page learns nothing more.
inline constexpr std::string_view kInternalError = "internal error";

struct IpcReply {
  enum class Kind { Resolve, Reject, Drop } kind = Kind::Drop;
  std::string payload;  // Resolve: JSON text of the value; Reject: the message text
  static IpcReply resolve(std::string json) { return {Kind::Resolve, std::move(json)}; }
  static IpcReply reject(std::string message) { return {Kind::Reject, std::move(message)}; }
  static IpcReply internal_error() { return reject(std::string(kInternalError)); }
  static IpcReply drop() { return {Kind::Drop, {}}; }
};

using IpcResponder = std::function<void(IpcReply)>;

// What the backend saw happen to an engine process behind the window's page.
enum class ProcessFailure {
  Crashed,             // the page's web (render) process crashed or was killed
  MemoryLimit,         // the engine ended it for using too much memory
  Terminated,          // ended through the engine's own API
  Unresponsive,        // the page's process stopped answering (the watchdog ended it, or the engine says so)
  BrowserExited,       // the engine's browser process went away: the whole view is dead
  FrameProcessExited,  // a frame's own process: the engine brings it back itself
  OtherProcess,        // GPU, utility, network...: the engine brings them back itself
};

// The top document of the page: a load that committed (the window now shows `url`) or
// finished (its document and resources are in).
enum class PageLoad { Committed, Finished };

class Webview {
 public:
  virtual ~Webview() = default;
  virtual const std::string& label() const = 0;
  // Fire and forget: the result of the script is not reported.
  virtual Result<void> evaluate_script(std::string_view script) = 0;
  virtual std::string url() const = 0;
  virtual Result<void> reload() = 0;
  // Loads `url` in the top document, as if the user had entered it.
  virtual Result<void> load_url(std::string_view url) = 0;
  // Saves what `url` points to (e.g. a blob: or data: export of the page) to the user's
  // download folder, as a download the page started would be.
  virtual Result<void> download(std::string_view url) = 0;
  // A channel message text (bridge/wire.hpp) for a channel of the current document,
  // delivered in order.
  virtual void send_channel_message(std::uint32_t channel_id, std::string text) = 0;
  // The number of the top document: it changes at every committed load and when the
  // page's process goes away, so work for a document that is gone can be told apart.
  // Backends that do not tell documents apart keep 0.
  virtual std::uint64_t document() const { return 0; }
  // The same for a channel of document `document`: dropped once that document is gone.
  // Any thread.
  virtual void send_channel_message(std::uint64_t document, std::uint32_t channel_id, std::string text) {
    (void)document;
    send_channel_message(channel_id, std::move(text));
  }
  // Editing commands on the focused page: "undo", "redo", "cut", "copy", "paste", "select_all".
  virtual Result<void> run_editing_command(std::string_view command) = 0;
  // Page zoom (1 is 100%), kept across the view's navigations.
  virtual Result<void> set_zoom(double factor) = 0;
  virtual double zoom() const = 0;
};

}  // namespace corvella::platform
