#include "platform/top_document.hpp"

#include <utility>

#include "platform/app_core.hpp"

namespace corvella::platform {

std::string engine_failure_reason(std::string_view message, std::optional<int> code) {
  if (!message.empty()) return std::string(message);
  if (code) return "network error " + std::to_string(*code);
  return {};
}

TopDocumentLoad::TopDocumentLoad(const WindowOptions& options)
    : on_navigation_(options.on_navigation),
      navigation_stays_(options.navigation_stays),
      on_load_failed_(options.on_load_failed),
      on_page_load_(options.on_page_load) {}

// Without the side-effect-free verdict, the hook itself answers (and has handed out what
// it refuses).
bool TopDocumentLoad::stays(std::string_view url, bool& handed_out) {
  try {
    if (navigation_stays_) return navigation_stays_(url);
    handed_out = true;
    return on_navigation_(url);
  } catch (...) {
    return false;
  }
}

void TopDocumentLoad::hand_out(std::string_view url, bool handed_out) {
  if (handed_out) return;
  try {
    (void)on_navigation_(url);
  } catch (...) {
  }
}

NavigationDecision TopDocumentLoad::decide(const NavigationRequest& request) {
  const std::string_view url = request.url;
  if (!decides()) return {};
  // A frame shows the web pages it loads.
  if (request.frame == NavigatingFrame::Frame && is_web_url(url)) return {};
  bool handed_out = false;
  if (stays(url, handed_out)) {
    // A server may send a web page only to other web pages: a redirect to the shell's own
    // origin, a file or any other kind of address is refused, and that ends the load.
    if (request.redirect && !url.empty() && !is_web_url(url)) {
      refused_redirect_ = std::string(url);
      return {NavigationVerdict::Cancel, true};
    }
    return {};
  }
  // The policy hands it out. The top document's own navigation, a user's gesture or an
  // address no frame could load (mail, telephone...) goes now, before any request; a web
  // page that may be a frame's waits for its response (response()).
  if (request.frame != NavigatingFrame::Unknown || request.user_gesture || !is_web_url(url)) {
    hand_out(url, handed_out);
    if (request.redirect) provisional_ = false;  // the load under way ends here, and that is no failure
    return {NavigationVerdict::Cancel};
  }
  return {NavigationVerdict::Wait};
}

bool TopDocumentLoad::response(std::string_view url) {
  if (!decides()) return true;
  bool handed_out = false;
  if (stays(url, handed_out)) return true;
  // The top document would become an outside page: it is handed out and never shown.
  hand_out(url, handed_out);
  provisional_ = false;  // the load ends here, and that is no failure
  return false;
}

void TopDocumentLoad::started(std::string_view url) {
  // A refused redirect belongs to the load that was under way; a new one starts clean.
  refused_redirect_.clear();
  provisional_ = true;
  committed_ = false;
  provisional_url_ = std::string(url);
}

void TopDocumentLoad::redirected(std::string_view url) { provisional_url_ = std::string(url); }

void TopDocumentLoad::committed(std::string_view url, bool page) {
  refused_redirect_.clear();
  provisional_ = false;
  committed_ = page;
  ++document_;  // answers and channel messages for the document before go nowhere
  if (page) report_page(PageLoad::Committed, url);
}

void TopDocumentLoad::finished(std::string_view url) {
  // Engines end a failed load as finished too; only a load that committed and did not fail
  // has finished a document.
  if (std::exchange(committed_, false)) report_page(PageLoad::Finished, url);
}

LoadEnding TopDocumentLoad::failed(const EngineFailure& failure) {
  provisional_ = false;
  committed_ = false;
  const std::string refused = std::exchange(refused_redirect_, std::string());
  if (!refused.empty()) return report({LoadFailure::Kind::RefusedRedirect, refused, std::string(kRedirectRefused)});
  // Another load took over, or the shell itself stopped this one (handed out, saved as a
  // download): the page the window has stays.
  if (failure.cancelled) return {};
  return report({LoadFailure::Kind::Network, failure.url, engine_failure_reason(failure.message, failure.code)});
}

LoadEnding TopDocumentLoad::refuse_now() {
  provisional_ = false;
  const std::string refused = std::exchange(refused_redirect_, std::string());
  if (refused.empty()) return {};
  return report({LoadFailure::Kind::RefusedRedirect, refused, std::string(kRedirectRefused)});
}

LoadEnding TopDocumentLoad::dropped(std::string_view url) {
  if (!std::exchange(provisional_, false)) return {};
  return report({LoadFailure::Kind::Network, std::string(url), std::string(kLoadDropped)});
}

std::optional<LoadEnding> TopDocumentLoad::crashed_while_loading() {
  if (!provisional_) return std::nullopt;
  LoadFailure failure{LoadFailure::Kind::Network, provisional_url_, std::string(kPageStoppedWhileLoading)};
  if (!refused_redirect_.empty()) {
    failure.kind = LoadFailure::Kind::RefusedRedirect;
    failure.url = refused_redirect_;
  }
  page_gone();
  return report(failure);
}

void TopDocumentLoad::page_gone() {
  ++document_;
  provisional_ = false;
  committed_ = false;
  refused_redirect_.clear();
}

LoadEnding TopDocumentLoad::report(const LoadFailure& failure) {
  if (!on_load_failed_) return {};
  LoadEnding ending{true, std::nullopt};
  try {
    ending.instead = on_load_failed_(failure);
  } catch (...) {
    ending.instead.reset();
  }
  return ending;
}

void TopDocumentLoad::report_page(PageLoad load, std::string_view url) {
  if (!on_page_load_) return;
  try {
    on_page_load_(load, url);
  } catch (...) {
  }
}

}  // namespace corvella::platform
