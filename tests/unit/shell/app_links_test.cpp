// corvella:// links: which ones map onto the app host, and where a mapped one is opened.
#include "shell/app_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella {
namespace {

// Checks how a link is picked from the command line, mapped onto the app host, and held until it
// is taken. The three parts are tested apart and divide the work: link_argument returns the first
// URL even if it is foreign or far too long, and app_url_for_link alone decides whether it is
// acceptable and says why not. A mapped link ends on kHost, since the link's own host is just the
// fixed word app.
constexpr std::string_view kHost = "app.corvella.app";

TEST(AppLinks, MapsOntoTheAppHostOrSaysWhyNot) {
  struct Case {
    std::string link;
    std::string mapped;  // empty: refused with `why`
    std::string why;
  };
  // Dot segments are resolved before the check: /a/./b/../c gives /a/c, and %2e%2e counts as two
  // dots. A path that goes up further than it went down, such as /a/../../b, is refused and not
  // stopped at the root. Tabs vanish first, so a tab between two dots does not hide them. Scheme
  // and host ignore case, while the path keeps its own.
  const std::vector<Case> cases{
      {"corvella://app/tasks/42?x=1#n", "https://app.corvella.app/tasks/42?x=1#n"},
      {"corvella://app", "https://app.corvella.app/"},
      {"corvella://app/", "https://app.corvella.app/"},
      {"CORVELLA://APP/Tasks", "https://app.corvella.app/Tasks"},
      {"corvella://app/a/./b/../c?", "https://app.corvella.app/a/c?"},
      {"corvella://app/a/%2e%2e/b", "https://app.corvella.app/b"},
      {"corvella://app/search?q=a b&x='1'#f g", "https://app.corvella.app/search?q=a%20b&x=%271%27#f%20g"},
      {"corvella://app/t\u00e4sks", "https://app.corvella.app/t%C3%A4sks"},
      {" corvella://app/x\t/y ", "https://app.corvella.app/x/y"},
      // Refused.
      {"corvella://app/" + std::string(8 * 1024, 'a'), "", "it is longer than 8 KiB"},
      {"https://app.corvella.app/tasks", "", "its scheme is not corvella:"},
      {"javascript:alert(1)", "", "its scheme is not corvella:"},
      {"file:///etc/passwd", "", "its scheme is not corvella:"},
      {"tasks/42", "", "it is not a URL"},
      {"corvella://user@app/tasks", "", "it has user info"},
      {"corvella://:pw@app/tasks", "", "it has user info"},
      {"corvella://app:443/tasks", "", "it has a port"},
      {"corvella://evil.example/tasks", "", "its host is not app"},
      {"corvella://app.evil.example/tasks", "", "its host is not app"},
      {"corvella:app/tasks", "", "its host is not app"},
      {"corvella:///tasks", "", "its host is not app"},
      {"corvella://app/../etc", "", "its path climbs above the root"},
      {"corvella://app/a/../../b", "", "its path climbs above the root"},
      {"corvella://app/%2E%2E/x", "", "its path climbs above the root"},
      {"corvella://app/.%2e/x", "", "its path climbs above the root"},
      {"corvella://app/a/.\t./../x", "", "its path climbs above the root"},
      // Dots in the query or fragment are not path segments.
      {"corvella://app/a?p=../../x#../..", "https://app.corvella.app/a?p=../../x#../.."},
  };
  for (const auto& c : cases) {
    // Cut short so that a failure in the 8 KiB row does not fill the output.
    SCOPED_TRACE(c.link.substr(0, 80));
    const auto r = shell::app_url_for_link(c.link, kHost);
    if (c.mapped.empty()) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().message, c.why);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.mapped);
    }
  }
  // Exactly at the limit is still a link.
  const std::string at_limit = "corvella://app/" + std::string(shell::kMaxLinkBytes - 15, 'a');
  ASSERT_EQ(at_limit.size(), shell::kMaxLinkBytes);
  EXPECT_TRUE(shell::app_url_for_link(at_limit, kHost));
}

TEST(AppLinks, TheFirstUrlAmongTheArgumentsIsTheLink) {
  using Args = std::vector<std::string>;
  // Options and file names are passed over, and the first URL after the program path wins whatever
  // its scheme or length.
  const std::vector<std::pair<Args, std::optional<std::string>>> cases{
      {{"corvella-desktop"}, std::nullopt},
      {{"corvella-desktop", "--verbose", "notes.txt"}, std::nullopt},
      // The program path itself never counts.
      {{"corvella://app/a"}, std::nullopt},
      {{"corvella-desktop", "corvella://app/a", "corvella://app/b"}, "corvella://app/a"},
      {{"corvella-desktop", "x", "https://evil.example/"}, "https://evil.example/"},
      {{"corvella-desktop", "corvella://" + std::string(9000, 'a')}, "corvella://" + std::string(9000, 'a')},
  };
  for (const auto& [args, link] : cases) {
    SCOPED_TRACE(args.back().substr(0, 40));
    EXPECT_EQ(shell::link_argument(args), link);
  }
}

TEST(AppLinks, AHeldLinkIsTakenOnce) {
  // A single slot, not a queue: set() overwrites what is there and take() empties it, so one link
  // cannot be opened twice.
  shell::PendingLink pending;
  EXPECT_EQ(pending.take(), std::nullopt);
  pending.set("https://app.corvella.app/a");
  pending.set("https://app.corvella.app/b");  // the later launch wins
  EXPECT_EQ(pending.take(), "https://app.corvella.app/b");
  EXPECT_EQ(pending.take(), std::nullopt);
}

}  // namespace
}  // namespace corvella
