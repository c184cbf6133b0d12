// The navigation policy: which URLs stay in the main window and which go to the user's
// programs, what exactly is handed out, and new-window requests that never open one.
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "fake_shell.hpp"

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
  }
  void TearDown() override { FakeOs::open_error().clear(); }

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
  // Nothing is remembered: the same link handed out twice opens twice.
  FakeOs::log().clear();
  EXPECT_FALSE(shell::allow_navigation(handle, "https://example.org/"));
  EXPECT_FALSE(shell::allow_navigation(handle, "https://example.org/"));
  EXPECT_EQ(FakeOs::log().entries(), (Log{"open_url:https://example.org/", "open_url:https://example.org/"}));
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
  EXPECT_EQ(main.scripts,
            std::vector<std::string>{"window.location.assign(\"https://" + context().hosts().app +
                                     "/reports/3?x=%221%22\");"});

  // Blank windows and script URLs carry nothing to show; they must not wipe the page.
  main.scripts.clear();
  for (const char* url : {"", "about:blank", "javascript:alert(1)", "http://[::1"}) shell::handle_new_window(handle, url);
  EXPECT_TRUE(main.scripts.empty());
  EXPECT_TRUE(FakeOs::log().entries().empty());

  for (const auto& entry : app.log.entries()) EXPECT_FALSE(entry.starts_with("create_window")) << entry;
}

TEST_F(PolicyTest, NewWindowWithoutAMainWindowOpensNothingInside) {
  shell::handle_new_window(handle, "https://" + context().hosts().app + "/x");
  shell::handle_new_window(handle, "mailto:someone@example.org");
  EXPECT_EQ(FakeOs::log().entries(), Log{"open_url:mailto:someone@example.org"});
  EXPECT_TRUE(app.windows.empty());
}

}  // namespace
}  // namespace corvella
