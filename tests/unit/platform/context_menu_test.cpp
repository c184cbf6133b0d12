// The shell's context menu, from what the pointer is on.
#include "platform/context_menu.hpp"

#include <gtest/gtest.h>

namespace corvella::platform {
namespace {

using E = ContextEntry;

// Joins the entries into one line so that a failed comparison prints two readable menus.
// Suggestions and separators have empty labels, so they get fixed marks here; without them the two
// would look alike. A linked image, for example, gives "Open Link in Browser, Copy Link Address,
// -, Copy Image".
std::string names(const std::vector<E>& entries) {
  std::string out;
  for (E e : entries) {
    if (!out.empty()) out += ", ";
    out += e == E::SpellingSuggestions ? std::string("<suggestions>")
           : e == E::Separator         ? std::string("-")
                                       : std::string(context_entry_label(e));
  }
  return out;
}

TEST(ContextMenu, EntriesForTargets) {
  struct Case {
    const char* what;
    ContextMenuTarget target;
    std::vector<E> entries;
  };
  // The groups come in a fixed order: spelling, link, image, then text editing, with a separator
  // between those present. Select All on its own is what remains when no other group applies, so a
  // plain image or link does not get it. A field offers Cut and Copy even without a selection.
  // Every link can be copied, but opening it depends on its scheme.
  const Case cases[] = {
      {"page", {}, {E::SelectAll}},
      {"selected text", {.has_selection = true}, {E::Copy, E::SelectAll}},
      {"text field", {.editable = true}, {E::Cut, E::Copy, E::Paste, E::SelectAll}},
      {"misspelled word in a field",
       {.editable = true, .misspelled = true},
       {E::SpellingSuggestions, E::AddToDictionary, E::Separator, E::Cut, E::Copy, E::Paste, E::SelectAll}},
      // Only fields are corrected: spelling items on other content are not offered.
      {"misspelled, not editable", {.misspelled = true}, {E::SelectAll}},
      {"web link", {.link_url = "https://example.com/a"}, {E::OpenLinkInBrowser, E::CopyLinkAddress}},
      {"mail link", {.link_url = "mailto:a@example.com"}, {E::OpenLinkInBrowser, E::CopyLinkAddress}},
      {"telephone link", {.link_url = "tel:+15550100"}, {E::OpenLinkInBrowser, E::CopyLinkAddress}},
      {"script link, never handed out", {.link_url = "javascript:alert(1)"}, {E::CopyLinkAddress}},
      {"file link", {.link_url = "file:///etc/passwd"}, {E::CopyLinkAddress}},
      {"blob link", {.link_url = "blob:https://app.corvella.app/x"}, {E::CopyLinkAddress}},
      {"link with selected text",
       {.has_selection = true, .link_url = "https://example.com/"},
       {E::OpenLinkInBrowser, E::CopyLinkAddress, E::Separator, E::Copy, E::SelectAll}},
      {"image", {.image = true}, {E::CopyImage}},
      {"linked image",
       {.link_url = "https://example.com/", .image = true},
       {E::OpenLinkInBrowser, E::CopyLinkAddress, E::Separator, E::CopyImage}},
      {"everything at once",
       {.editable = true, .has_selection = true, .misspelled = true, .link_url = "http://x.test/", .image = true},
       {E::SpellingSuggestions, E::AddToDictionary, E::Separator, E::OpenLinkInBrowser, E::CopyLinkAddress,
        E::Separator, E::CopyImage, E::Separator, E::Cut, E::Copy, E::Paste, E::SelectAll}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(context_menu_entries(c.target)), names(c.entries)) << c.what;
}

TEST(ContextMenu, NeverTheBrowsersOwnEntries) {
  // Whatever the target, the menu holds only the shell's entries: none of them goes
  // back, reloads, opens a window, downloads or inspects.
  for (int bits = 0; bits < 32; ++bits) {
    // Each of the five properties takes one bit, so 0 to 31 covers every combination. With `bits`
    // = 9, for example, 1 + 8 gives a link inside an editable field.
    ContextMenuTarget t{.editable = (bits & 1) != 0,
                        .has_selection = (bits & 2) != 0,
                        .misspelled = (bits & 4) != 0,
                        .link_url = (bits & 8) ? "https://example.com/" : "",
                        .image = (bits & 16) != 0};
    const auto entries = context_menu_entries(t);
    // This has to be an ASSERT: `front()` and `back()` on an empty vector are undefined, so the
    // test must stop here.
    ASSERT_FALSE(entries.empty()) << bits;
    EXPECT_NE(entries.front(), E::Separator) << bits;
    EXPECT_NE(entries.back(), E::Separator) << bits;
    // Starts at 1 because each entry is compared with the one before it. Two separators in a row
    // would mean that a group was left out but its separator was kept.
    for (std::size_t i = 1; i < entries.size(); ++i)
      EXPECT_FALSE(entries[i] == E::Separator && entries[i - 1] == E::Separator) << bits;
  }
}

TEST(ContextMenu, Labels) {
  EXPECT_EQ(context_entry_label(E::OpenLinkInBrowser), "Open Link in Browser");
  EXPECT_EQ(context_entry_label(E::CopyLinkAddress), "Copy Link Address");
  EXPECT_EQ(context_entry_label(E::CopyImage), "Copy Image");
  EXPECT_EQ(context_entry_label(E::AddToDictionary), "Add to Dictionary");
  EXPECT_EQ(context_entry_label(E::SelectAll), "Select All");
  // These two have no fixed text. Code that shows a menu must handle them before it asks for a
  // label.
  EXPECT_EQ(context_entry_label(E::SpellingSuggestions), "");
  EXPECT_EQ(context_entry_label(E::Separator), "");
}

TEST(ContextMenu, OpensOutside) {
  // The scheme is compared without regard to case and must be complete: "https" with no colon is
  // refused. Schemes outside the accepted set are refused even when they resemble one in it, as
  // "sms:" does "tel:".
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"mailto:a@b.c", true},
      {"tel:123", true},
      {"javascript:void(0)", false},
      {"data:text/html,x", false},
      {"file:///tmp/x", false},
      {"sms:123", false},
      {"", false},
      {"https", false},
      {"corvella://localhost/", false},
  };
  for (const auto& [url, outside] : cases) EXPECT_EQ(opens_outside(url), outside) << url;
}

}  // namespace
}  // namespace corvella::platform
