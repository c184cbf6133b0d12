// The parser's conformance is held by url-wpt (the Web Platform Tests data);
// these tests cover the C++ surface around it.
#include "support/url.hpp"

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

TEST(Url, GettersSplitATypicalUrl) {
  auto u = Url::parse("HTTPS://User:Pa%20ss@App.Corvella.APP:8443/a/./b/../c?x=1&y#frag");
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->href(), "https://User:Pa%20ss@app.corvella.app:8443/a/c?x=1&y#frag");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "Pa%20ss");
  EXPECT_EQ(u->host(), "app.corvella.app:8443");
  EXPECT_EQ(u->hostname(), "app.corvella.app");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->port_number(), 8443);
  EXPECT_EQ(u->pathname(), "/a/c");
  EXPECT_EQ(u->search(), "?x=1&y");
  EXPECT_EQ(u->hash(), "#frag");
  EXPECT_EQ(u->origin(), "https://app.corvella.app:8443");
  EXPECT_TRUE(u->is_special());
  EXPECT_TRUE(u->has_host());
  EXPECT_FALSE(u->has_opaque_path());
}

TEST(Url, DistinguishesAbsentFromEmptyQueryAndFragment) {
  auto bare = Url::parse("https://x/p");
  auto empty = Url::parse("https://x/p?#");
  ASSERT_TRUE(bare && empty);
  EXPECT_FALSE(bare->query());
  EXPECT_FALSE(bare->fragment());
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");  // the getters hide the difference, as in browsers
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "https://x/p?#");
}

TEST(Url, ResolvesAgainstABase) {
  auto base = Url::parse("https://app.corvella.app/a/b?q#f");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"c", "https://app.corvella.app/a/c"},
      {"../login", "https://app.corvella.app/login"},
      {"?z", "https://app.corvella.app/a/b?z"},
      {"#g", "https://app.corvella.app/a/b?q#g"},
      {"//corvella.app/docs", "https://corvella.app/docs"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"", "https://app.corvella.app/a/b?q"},
  };
  for (const auto& [input, href] : cases) {
    auto u = Url::parse(input, &*base);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->href(), href) << input;
  }
  auto via_text = Url::parse("x", "sc://h/p/q");
  ASSERT_TRUE(via_text);
  EXPECT_EQ(via_text->href(), "sc://h/p/x");
}

TEST(Url, FailsWithTheInputInTheMessage) {
  const char* bad[] = {
      "",   "app.corvella.app", "https://", "http://[::1", "https://a b/", "http://999.1.1.1/", "https://x:65536/",
      "//x"};
  for (const char* input : bad) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u) << input << " -> " << u->href();
    EXPECT_EQ(u.error().message, std::string("Invalid URL: ") + input);
  }
  auto opaque_base = Url::parse("mailto:x@y");
  ASSERT_TRUE(opaque_base);
  auto rel = Url::parse("z", &*opaque_base);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().message, "Invalid URL: z");
}

TEST(Url, OpaquePathsAndOrigins) {
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"mailto:someone@example.com", true, "null"},
      {"tel:+1-555-0100", true, "null"},
      {"file:///C:/x", false, "null"},
      {"blob:https://app.corvella.app/uuid", true, "https://app.corvella.app"},
      {"blob:ftp://x/uuid", true, "null"},
      {"ws://localhost:3000/", false, "ws://localhost:3000"},
      {"http://localhost:3000/", false, "http://localhost:3000"},
      {"corvella://localhost/index.html", false, "null"},
  };
  for (const auto& [input, opaque, origin] : cases) {
    auto u = Url::parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->has_opaque_path(), opaque) << input;
    EXPECT_EQ(u->origin(), origin) << input;
  }
}

TEST(Url, HostsAreCanonical) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", "[::ffff:7f00:1]"},
      {"https://B\xC3\xBC"
       "cher.de/",
       "xn--bcher-kva.de"},
      {"https://faß.de/", "xn--fa-hia.de"},  // nontransitional
      {"sc://%41b/", "%41b"},                // opaque hosts stay as written
  };
  for (const auto& [input, hostname] : cases) {
#ifdef CORVELLA_IDNA_TRANSITIONAL
    // A known cost of the Windows IDNA (see url_wpt.cpp): "fass.de" there.
    if (std::string_view(input) == "https://faß.de/") continue;
#endif
    auto u = Url::parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->hostname(), hostname) << input;
  }
  EXPECT_EQ(domain_to_ascii("EXAMPLE.com").value(), "example.com");
  EXPECT_FALSE(domain_to_ascii("\xE2\x80\x8D.example"));  // a joiner out of context
  EXPECT_FALSE(domain_to_ascii(""));
  auto bad = domain_to_ascii("\xE2\x80\x8D.example");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid domain: \xE2\x80\x8D.example");
  // Strict mode adds STD3 rules, hyphen checks and DNS lengths.
  EXPECT_EQ(domain_to_ascii("-x_y.com").value(), "-x_y.com");
  EXPECT_FALSE(domain_to_ascii("a_b.com", true));
  EXPECT_FALSE(domain_to_ascii("-x.com", true));
  EXPECT_FALSE(domain_to_ascii("a..b", true));
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.de",
                            true)
                .value(),
            "xn--bcher-kva.de");
}

}  // namespace
}  // namespace corvella::support
