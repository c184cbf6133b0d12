// The navigation policy: which URLs stay in the main window and which go to the user's
// programs, what exactly is handed out, and new-window requests that never open one.
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/opener.hpp"
#include "config/context.hpp"
#include "fake_shell.hpp"
#include "shell/main_window.hpp"

namespace corvella {
namespace {

using shell::NavigationDecision;
using testing::FakeApplication;
using testing::FakeOs;
using Log = std::vector<std::string>;

constexpr auto Stay = NavigationDecision::Stay;
constexpr auto HandOut = NavigationDecision::HandOut;

const config::Hosts kHosts{"app.corvella.app", "corvella.app", "www.corvella.app"};

struct Case {
  const char* url;
  NavigationDecision want;
};

// Each case is the URL as the webview reports it.
const Case kCases[] = {
    // The shell's own pages and the loader's move to the app.
    {"corvella://localhost/index.html", Stay},
    {"https://app.corvella.app/login", Stay},
    // The whole app host, any path, any port, http like https.
    {"https://app.corvella.app/board/7?tab=1#top", Stay},
    {"https://app.corvella.app:8443/settings", Stay},
    {"http://app.corvella.app/login", Stay},
    {"https://APP.Corvella.App/login", Stay},  // the parser lower-cases the host
    // Subdomains and look-alikes of the three hosts are other hosts.
    {"https://eu.app.corvella.app/", HandOut},
    {"https://app.corvella.app.example.com/", HandOut},
    {"https://blog.corvella.app/", HandOut},
    // Apex home page, with and without a path, with a query, on another port.
    {"https://corvella.app", HandOut},
    {"https://corvella.app/", HandOut},
    {"https://corvella.app/?utm_source=app", HandOut},
    {"http://corvella.app:8080/", HandOut},
    // Apex paths that belong to the app.
    {"https://corvella.app/login", Stay},
    {"https://corvella.app/signup?plan=team", Stay},
    // The marketing table on the apex host: exact tests allow no trailing slash.
    {"https://corvella.app/pricing", HandOut},
    {"https://corvella.app/pricing/", Stay},
    {"https://corvella.app/pricing#faq", HandOut},
    {"https://corvella.app/privacy", HandOut},
    {"https://corvella.app/privacy/", Stay},
    {"https://corvella.app/terms", HandOut},
    {"https://corvella.app/terms/", Stay},
    {"https://corvella.app/compare", HandOut},
    {"https://corvella.app/compare/x", HandOut},
    {"https://corvella.app/compared", HandOut},
    {"https://corvella.app/for", Stay},
    {"https://corvella.app/forum", Stay},
    {"https://corvella.app/for/", HandOut},
    {"https://corvella.app/for/teams", HandOut},
    {"https://corvella.app/docs", HandOut},
    {"https://corvella.app/docs/", HandOut},
    {"https://corvella.app/docs/start", HandOut},
    {"https://corvella.app/docsx", Stay},
    // Bytes, not meaning: case and percent-encoding are not folded.
    {"https://corvella.app/Pricing", Stay},
    {"https://corvella.app/PRIVACY", Stay},
    {"https://corvella.app/%70ricing", Stay},
    {"https://corvella.app/pricing%2F", Stay},
    // The path alone counts, not the query.
    {"https://corvella.app/login?next=/pricing", Stay},
    {"https://corvella.app/app?x#/pricing", Stay},
    // The www host has the same table.
    {"https://www.corvella.app/pricing?plan=team", HandOut},
    {"https://www.corvella.app/", HandOut},
    {"https://www.corvella.app/docs/api", HandOut},
    {"https://www.corvella.app/login", Stay},
    {"https://www.corvella.app/for", Stay},
    // Loopback development origin and anything under ".localhost".
    {"http://localhost:3000/", Stay},
    {"http://localhost:3000/board/1?x=y", Stay},
    {"http://localhost/", Stay},
    {"https://dev.localhost/", Stay},
    {"http://a.b.localhost:9999/x", Stay},
    {"https://notlocalhost/", HandOut},
    {"https://localhost.example.com/", HandOut},
    // Address literals are other hosts.
    {"http://127.0.0.1:3000/", HandOut},
    {"http://[::1]:3000/", HandOut},
    // Every other web host: sign-in providers, redirects, links.
    {"https://accounts.example.com/o/oauth2/auth?client_id=1", HandOut},
    {"http://example.org/", HandOut},
    // Mail, telephone and text messages always leave.
    {"mailto:someone@example.org", HandOut},
    {"mailto:", HandOut},
    {"tel:+15551234567", HandOut},
    {"sms:+15551234567?body=hi", HandOut},
    {"MAILTO:someone@example.org", HandOut},  // the parser lower-cases the scheme
    // Other schemes stay.
    {"about:blank", Stay},
    {"about:srcdoc", Stay},
    {"data:text/html,<p>hi</p>", Stay},
    {"blob:https://app.corvella.app/8c0f0a2e-0b4e-4b8e-9e55-3f0f6a1b2c3d", Stay},
    {"file:///etc/passwd", Stay},
    {"ftp://example.org/file", Stay},
    {"webcal://example.org/cal.ics", Stay},
};

TEST(Navigation, DecisionTable) {
  for (const auto& c : kCases) {
    auto url = support::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(shell::decide_navigation(kHosts, *url), c.want)
        << c.url << " should " << (c.want == Stay ? "stay" : "be handed out");
  }
}

TEST(Navigation, HostsComeFromTheConfiguration) {
  const config::Hosts other{"work.example.net", "example.net", "www.example.net"};
  auto decide = [&](const char* u) { return shell::decide_navigation(other, *support::Url::parse(u)); };
  EXPECT_EQ(decide("https://work.example.net/x"), Stay);
  EXPECT_EQ(decide("https://example.net/pricing"), HandOut);
  EXPECT_EQ(decide("https://www.example.net/login"), Stay);
  EXPECT_EQ(decide("https://app.corvella.app/login"), HandOut);
}

const config::Context& context() { return testing::shipped_context(); }

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeOs::log().clear();
    FakeOs::open_error().clear();
    // Each hand-out two seconds after the last, so the flood limit stays out of the way
    // unless a test stops the clock.
    bridge::reset_hand_out_limit([this] {
      if (clock_runs_) now_ += std::chrono::seconds(2);
      return now_;
    });
  }
  void TearDown() override {
    FakeOs::open_error().clear();
    bridge::reset_hand_out_limit();
  }
  bool clock_runs_ = true;
  bridge::RateLimiterClock::time_point now_{std::chrono::hours(1)};

  testing::FakeWindow& main_window() {
    platform::WindowOptions o;
    o.label = "main";
    o.url = "https://app.corvella.app/board";
    (void)app.create_window(o);
    app.log.clear();
    return *app.windows.at("main");
  }

  FakeApplication app;
  shell::AppHandle handle{&app, &context()};
};

TEST_F(PolicyTest, HandsOutTheStandardSerialisationOnce) {
  const std::string apex = context().hosts().apex;
  struct Out {
    std::string given, opened;
  };
  const Out cases[] = {
      {"https://" + apex, "https://" + apex + "/"},
      {"HTTPS://" + apex + ":443/pricing?a=1#b", "https://" + apex + "/pricing?a=1#b"},
      {"https://example.org/a b", "https://example.org/a%20b"},
      {"mailto:someone@example.org?subject=Hi there", "mailto:someone@example.org?subject=Hi%20there"},
      {"tel:+1 555", "tel:+1 555"},
  };
  for (const auto& c : cases) {
    FakeOs::log().clear();
    EXPECT_FALSE(shell::allow_navigation(handle, c.given)) << c.given;
    EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:" + c.opened}) << c.given;
  }
  // The same link handed out again seconds later opens again.
  FakeOs::log().clear();
  EXPECT_FALSE(shell::allow_navigation(handle, "https://example.org/"));
  EXPECT_FALSE(shell::allow_navigation(handle, "https://example.org/"));
  EXPECT_EQ(FakeOs::log().entries(), (Log{"open_url:https://example.org/", "open_url:https://example.org/"}));
}

TEST_F(PolicyTest, HandOutFloodsAreBoundedAcrossRoutes) {
  clock_runs_ = false;  // everything below happens in the same instant
  auto& main = main_window();
  // The same URL again at once is taken as already open.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(shell::allow_navigation(handle, "https://example.org/same"));
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:https://example.org/same"});
  // Distinct URLs, through navigation and new-window requests alike: the rest of the
  // burst, then nothing; every one of them is still cancelled.
  for (int i = 0; i < 250; ++i) {
    EXPECT_FALSE(shell::allow_navigation(handle, "https://example.org/n" + std::to_string(i)));
    shell::handle_new_window(handle, "https://example.org/w" + std::to_string(i));
  }
  EXPECT_EQ(FakeOs::log().entries().size(), std::size_t(bridge::kHandOutBurst));
  EXPECT_TRUE(main.scripts.empty()) << "a limited hand-out must not load inside instead";
  // A second later there is room for one more.
  now_ += std::chrono::seconds(1);
  EXPECT_FALSE(shell::allow_navigation(handle, "mailto:someone@example.org"));
  EXPECT_EQ(FakeOs::log().entries().back(), "open_url:mailto:someone@example.org");
  EXPECT_EQ(FakeOs::log().entries().size(), std::size_t(bridge::kHandOutBurst) + 1);
}

TEST_F(PolicyTest, OpenLinkInBrowserHandsOutEvenTheAppsOwnLinks) {
  // The user asked for the browser: the app host's own pages go too, once each, in the
  // parser's serialisation; what the shell never hands out is dropped.
  const std::string app_host = context().hosts().app;
  struct Case {
    std::string link;
    Log opened;
  };
  const Case cases[] = {
      {"https://" + app_host + "/tasks/42", {"open_url:https://" + app_host + "/tasks/42"}},
      {"https://example.org/a b", {"open_url:https://example.org/a%20b"}},
      {"mailto:someone@example.org", {"open_url:mailto:someone@example.org"}},
      {"javascript:alert(1)", {}},
      {"file:///etc/passwd", {}},
      {"corvella://localhost/index.html", {}},
      {"http://[::1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    FakeOs::log().clear();
    shell::open_link_outside(c.link);
    EXPECT_EQ(FakeOs::log().entries(), c.opened) << c.link;
  }
  // Counted by the same limit as every other hand-out.
  now_ += std::chrono::seconds(10);  // a full burst to start with
  clock_runs_ = false;
  FakeOs::log().clear();
  for (int i = 0; i < 50; ++i) shell::open_link_outside("https://example.org/m" + std::to_string(i));
  EXPECT_EQ(FakeOs::log().entries().size(), std::size_t(bridge::kHandOutBurst));
}

TEST_F(PolicyTest, StayingOpensNothing) {
  for (std::string url : {"https://" + context().hosts().app + "/login", std::string("corvella://localhost/index.html"),
                          std::string("http://localhost:3000/"), std::string("about:blank")})
    EXPECT_TRUE(shell::allow_navigation(handle, url)) << url;
  EXPECT_TRUE(FakeOs::log().entries().empty());
}

TEST_F(PolicyTest, AFailedHandOutStillCancels) {
  FakeOs::open_error() = "No application is registered as handling this file";
  EXPECT_FALSE(shell::allow_navigation(handle, "sms:+15551234567"));
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:sms:+15551234567"});
}

TEST_F(PolicyTest, UnparseableUrlsNeitherLoadNorLeave) {
  EXPECT_TRUE(shell::allow_navigation(handle, ""));  // no scheme at all
  for (const char* url : {"http://[::1", "https://exa mple.org/", "http://"})
    EXPECT_FALSE(shell::allow_navigation(handle, url)) << url;
  EXPECT_TRUE(FakeOs::log().entries().empty());
}

TEST_F(PolicyTest, NewWindowRequestsNeverOpenAWindow) {
  auto& main = main_window();
  const std::string app_url = "https://" + context().hosts().app + "/reports/3?x=\"1\"";

  // Outside: handed out, the page is left alone.
  shell::handle_new_window(handle, "https://example.org/help");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:https://example.org/help"});
  EXPECT_TRUE(main.scripts.empty());

  // Inside: loaded in the main window, the URL quoted safely.
  FakeOs::log().clear();
  shell::handle_new_window(handle, app_url);
  EXPECT_TRUE(FakeOs::log().entries().empty());
  EXPECT_EQ(main.scripts, std::vector<std::string>{"window.location.assign(\"https://" + context().hosts().app +
                                                   "/reports/3?x=%221%22\");"});

  // Blank windows and script URLs carry nothing to show; they must not wipe the page.
  main.scripts.clear();
  for (const char* url : {"", "about:blank", "javascript:alert(1)", "http://[::1"})
    shell::handle_new_window(handle, url);
  EXPECT_TRUE(main.scripts.empty());
  EXPECT_TRUE(FakeOs::log().entries().empty());

  for (const auto& entry : app.log.entries()) EXPECT_FALSE(entry.starts_with("create_window")) << entry;
}

TEST_F(PolicyTest, NewWindowsOfOtherKindsNeverReplaceTheApp) {
  auto& main = main_window();
  struct Case {
    std::string url;
    Log window;  // what the main window was asked to do
    Log opened;
  };
  const Case cases[] = {
      // An export the page made: saved, the page stays.
      {"blob:https://app.corvella.app/1b4e28ba-2fa1-11d2-883f-0016d3cca427",
       {"download:blob:https://app.corvella.app/1b4e28ba-2fa1-11d2-883f-0016d3cca427:main"},
       {}},
      {"data:text/csv;base64,YSxiCg==", {"download:data:text/csv;base64,YSxiCg==:main"}, {}},
      // Nothing to show or nothing the window may load: ignored.
      {"file:///etc/passwd", {}, {}},
      {"corvella://localhost/index.html", {}, {}},
      {"ftp://example.org/x", {}, {}},
      {"about:srcdoc", {}, {}},
      {"view-source:https://app.corvella.app/", {}, {}},
      // Hand-out schemes still go to the user's programs.
      {"sms:+15551234567", {}, {"open_url:sms:+15551234567"}},
  };
  for (const auto& c : cases) {
    app.log.clear();
    FakeOs::log().clear();
    shell::handle_new_window(handle, c.url);
    EXPECT_EQ(app.log.entries(), c.window) << c.url;
    EXPECT_EQ(FakeOs::log().entries(), c.opened) << c.url;
    EXPECT_TRUE(main.scripts.empty()) << c.url;
  }
}

TEST_F(PolicyTest, LoadFailuresOfTheTopDocument) {
  using Kind = platform::LoadFailure::Kind;
  const std::string view = shell::loader_url() + "?error=";
  struct Case {
    platform::LoadFailure failure;
    std::string shows;  // "" keeps the page
    Log opened;
  };
  const Case cases[] = {
      // The app's own pages: the error view with the engine's reason and the address.
      {{Kind::Network, "https://app.corvella.app/login", "Too many redirects"},
       view + "Too%20many%20redirects%20%28https%3A%2F%2Fapp.corvella.app%2Flogin%29",
       {}},
      {{Kind::Network, "http://localhost:3000/", ""},
       view + "The%20page%20could%20not%20be%20loaded.%20%28http%3A%2F%2Flocalhost%3A3000%2F%29",
       {}},
      {{Kind::Network, "file:///etc/hosts", "Not allowed"},
       view + "Not%20allowed%20%28file%3A%2F%2F%2Fetc%2Fhosts%29",
       {}},
      // A redirect the shell refused, to its own origin or elsewhere.
      {{Kind::RefusedRedirect, "corvella://localhost/index.html", "Frame load interrupted"},
       view + "The%20app%20host%20sent%20the%20window%20to%20an%20address%20it%20does%20not%20open%3A%20"
              "corvella%3A%2F%2Flocalhost%2Findex.html",
       {}},
      // An outside page that did not answer is still the browser's; the app stays.
      {{Kind::Network, "https://example.org/sso", "Could not resolve"}, "", {"open_url:https://example.org/sso"}},
      // The shell's own page, or an address of an unknown kind: the page stays.
      {{Kind::Network, "corvella://localhost/index.html", "x"}, "", {}},
      {{Kind::Network, "weird:thing", "Unsupported"}, "", {}},
      {{Kind::Network, "", "x"}, "", {}},
  };
  for (const auto& c : cases) {
    FakeOs::log().clear();
    const auto shown = shell::handle_load_failure(handle, c.failure);
    EXPECT_EQ(shown.value_or(""), c.shows) << c.failure.url;
    EXPECT_EQ(FakeOs::log().entries(), c.opened) << c.failure.url;
  }
  // A page's endless address is cut, so the view stays small.
  const auto long_one = shell::handle_load_failure(
      handle, {Kind::Network, "https://app.corvella.app/" + std::string(100000, 'a'), "Too many redirects"});
  ASSERT_TRUE(long_one);
  EXPECT_LT(long_one->size(), 1000u);
}

TEST_F(PolicyTest, NewWindowWithoutAMainWindowOpensNothingInside) {
  shell::handle_new_window(handle, "https://" + context().hosts().app + "/x");
  shell::handle_new_window(handle, "mailto:someone@example.org");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:mailto:someone@example.org"});
  EXPECT_TRUE(app.windows.empty());
}

}  // namespace
}  // namespace corvella
