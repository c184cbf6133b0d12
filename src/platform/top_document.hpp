#pragma once
// The top document's load and the navigation decisions, the same on every backend. The
// backend tells a TopDocumentLoad what its engine reports, in the engine's order, and makes only
// the native calls the answers ask for (go ahead, cancel, load another address); the order
// of the decision, the state of the load under way, the document number and the failure
// texts live here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webview.hpp"
#include "platform/window.hpp"

namespace corvella::platform {

// The reasons the shell itself gives a failed load; a failure the engine describes keeps
// the engine's own words.
inline constexpr std::string_view kRedirectRefused = "redirect refused";
inline constexpr std::string_view kPageStoppedWhileLoading = "The page stopped unexpectedly while it was loading.";
inline constexpr std::string_view kLoadDropped = "The load was stopped before the page arrived.";

// The reason for a failure the engine reports: its words, or else its number.
std::string engine_failure_reason(std::string_view message, std::optional<int> code);

// Which frame a navigation is for, as far as the engine (or the top document) says.
enum class NavigatingFrame {
  Top,      // surely the top document's
  Frame,    // surely a frame's
  Unknown,  // the engine does not say
};

struct NavigationRequest {
  std::string_view url;
  NavigatingFrame frame = NavigatingFrame::Unknown;
  bool redirect = false;
  bool user_gesture = false;
};

enum class NavigationVerdict {
  Go,      // the engine's own handling: it goes ahead
  Cancel,  // stopped (handed out, or a refused redirect)
  Wait,    // it may be a frame's: it goes ahead, and its response is decided (response())
};

struct NavigationDecision {
  NavigationVerdict verdict = NavigationVerdict::Go;
  bool refused_redirect = false;  // the load under way ends: see refuse_now()
};

// A load the engine says failed.
struct EngineFailure {
  std::string url;
  bool cancelled = false;   // another load took over, or the shell stopped it itself
  std::string message;      // the engine's words, when it has them
  std::optional<int> code;  // the engine's number for it, when it has no words
};

// What became of a failed load: `reported` when it was the shell's to show (never the
// engine's error page then), with the address to load instead, if any.
struct LoadEnding {
  bool reported = false;
  std::optional<std::string> instead;
};

class TopDocumentLoad {
 public:
  // The window's hooks (navigation, load failure, page load) are copied.
  explicit TopDocumentLoad(const WindowOptions& options);

  // --- decisions ----------------------------------------------------------------------
  // Whether the window decides navigations at all (without a hook, everything goes).
  bool decides() const { return static_cast<bool>(on_navigation_); }
  // A navigation about to start. The policy's verdict without side effects comes first;
  // only a navigation it refuses is then handed out, and only when it surely is not a
  // frame's own web page.
  NavigationDecision decide(const NavigationRequest& request);
  // The response of the top document's main resource arrived: false when it is handed out
  // and never shown (the backend cancels it).
  bool response(std::string_view url);

  // --- the load under way, as the engine reports it -----------------------------------
  void started(std::string_view url);
  void redirected(std::string_view url);
  // A new document took the top frame. `page` is false for the engine's own error page,
  // which is no page of the window's.
  void committed(std::string_view url, bool page = true);
  void finished(std::string_view url);
  LoadEnding failed(const EngineFailure& failure);
  // The load under way became a download: it ends without a page, and that is no failure.
  void became_download() { provisional_ = false; }
  // For an engine that does not fail a load whose redirect was cancelled: the refused
  // redirect decide() reported ends it now.
  LoadEnding refuse_now();
  // The engine stopped the main resource of the load under way and said nothing more.
  LoadEnding dropped(std::string_view url);
  // The page's process ended. While a load was under way, that load failed (nullopt
  // otherwise: the backend recovers the page). Either way the page is gone.
  std::optional<LoadEnding> crashed_while_loading();
  // Everything the dead page was owed goes nowhere now.
  void page_gone();

  bool loading() const { return provisional_; }
  // Changes at every committed load and when the page goes (Webview::document()).
  std::uint64_t document() const { return document_; }

 private:
  bool stays(std::string_view url, bool& handed_out);
  void hand_out(std::string_view url, bool handed_out);
  LoadEnding report(const LoadFailure& failure);
  void report_page(PageLoad load, std::string_view url);

  NavigationHook on_navigation_;
  NavigationHook navigation_stays_;
  LoadFailedHook on_load_failed_;
  PageLoadHook on_page_load_;

  bool provisional_ = false;      // a top-document load started and has not committed or failed
  bool committed_ = false;        // the load under way committed and has not failed since
  std::string provisional_url_;   // where that load was last heading
  std::string refused_redirect_;  // a redirect of the load under way that was refused
  std::uint64_t document_ = 1;
};

}  // namespace corvella::platform
