#include "support/semver.hpp"

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

Version v(std::string_view text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : Version{};
}

TEST(Semver, ParsesAndPrintsCanonically) {
  const std::string_view cases[] = {
      "1.2.0",         "0.0.0",     "18446744073709551615.0.1",   "1.3.0-beta.1", "1.0.0-alpha-1.0a",
      "1.2.0+build.5", "1.2.0+001", "1.0.0-rc.1+exp.sha.5114f85", "1.0.0-0.3.7",  "1.0.0--",
  };
  for (auto text : cases) EXPECT_EQ(v(text).to_string(), text);
  const Version x = v("1.3.0-beta.1+b.7");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 3u);
  EXPECT_EQ(x.patch, 0u);
  EXPECT_EQ(x.pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(x.build, (std::vector<std::string>{"b", "7"}));
}

TEST(Semver, RejectsMalformedText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "invalid semantic version ``: empty string, expected a semver version"},
      {"1.2", "invalid semantic version `1.2`: expected \".\" after the minor version number"},
      {"v1.2.0", "invalid semantic version `v1.2.0`: unexpected character 'v' while parsing major version number"},
      {"V1.3.0", "invalid semantic version `V1.3.0`: unexpected character 'V' while parsing major version number"},
      {"01.2.0", "invalid semantic version `01.2.0`: invalid leading zero in major version number"},
      {"1.02.0", "invalid semantic version `1.02.0`: invalid leading zero in minor version number"},
      {"1.2.00", "invalid semantic version `1.2.00`: invalid leading zero in patch version number"},
      {"1.2.0-01", "invalid semantic version `1.2.0-01`: invalid leading zero in pre-release identifier"},
      {"1.2.0-", "invalid semantic version `1.2.0-`: empty identifier segment in pre-release identifier"},
      {"1.2.0-a..b", "invalid semantic version `1.2.0-a..b`: empty identifier segment in pre-release identifier"},
      {"1.2.0+", "invalid semantic version `1.2.0+`: empty identifier segment in build metadata"},
      {"1.2.0+a_b", "invalid semantic version `1.2.0+a_b`: unexpected character '_' in build metadata"},
      {"1.2.0 ", "invalid semantic version `1.2.0 `: unexpected character ' ' after the patch version number"},
      {"18446744073709551616.0.0",
       "invalid semantic version `18446744073709551616.0.0`: value of major version number exceeds 2^64-1"},
  };
  for (const auto& [text, message] : cases) {
    auto r = Version::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message);
  }
}

// Each row is strictly ascending.
TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  const std::vector<std::vector<std::string_view>> chains = {
      {"1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
       "1.0.0"},
      {"1.3.0-beta.1", "1.3.0"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0-a"},  // numeric by value, below alphanumeric
      {"1.0.0-A", "1.0.0-Z", "1.0.0-a"},                                    // byte order
      // build metadata: none < some; numbers by value; more leading zeros higher
      {"1.2.0", "1.2.0+1", "1.2.0+01", "1.2.0+001", "1.2.0+2", "1.2.0+10", "1.2.0+a"},
      {"1.2.0+a", "1.2.0+a.0", "1.2.0+a.b", "1.2.0+b"},
      {"1.2.0+99999999999999999999", "1.2.0+100000000000000000000"},
      {"1.2.0-rc.1+zzz", "1.2.0"},  // build only breaks ties
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      const Version a = v(chain[i]), b = v(chain[i + 1]);
      EXPECT_EQ(compare(a, b), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
      EXPECT_EQ(compare(b, a), std::strong_ordering::greater) << chain[i + 1] << " > " << chain[i];
      EXPECT_TRUE(a < b);
      EXPECT_TRUE(a != b);
    }
  }
}

TEST(Semver, EqualityIncludesBuildMetadata) {
  EXPECT_EQ(v("1.2.0+build.1"), v("1.2.0+build.1"));
  EXPECT_NE(v("1.2.0+1"), v("1.2.0"));
  EXPECT_NE(v("1.2.0+1"), v("1.2.0+01"));
  EXPECT_EQ(compare(v("1.2.0-rc.1"), v("1.2.0-rc.1")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace corvella::support
