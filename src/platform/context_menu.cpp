/*
 * Builds the menu by filtering one ordered table, whose rows hold an entry, its group, its label
 * and the test that shows it. The menu is one pass over the rows with separators added where the
 * group changes, and labels are looked up in the same table. The row for opening a link also
 * depends on the scheme check at the end. Rows of one group must stay adjacent, or the group would
 * be split by separators.
 */
#include "platform/context_menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvella::platform {
namespace {

enum class Group { Spelling, Link, Image, Editing };

// The test is a plain function pointer, so a lambda used in a row cannot capture; it must decide
// from the target alone.
struct Row {
  ContextEntry entry;
  Group group;
  std::string_view label;
  bool (*shown)(const ContextMenuTarget&);
};

bool on_link(const ContextMenuTarget& t) { return !t.link_url.empty(); }

// One row per entry, in menu order.
constexpr std::array kRows{
    Row{ContextEntry::SpellingSuggestions, Group::Spelling, "",
        [](const ContextMenuTarget& t) { return t.editable && t.misspelled; }},
    Row{ContextEntry::AddToDictionary, Group::Spelling, "Add to Dictionary",
        [](const ContextMenuTarget& t) { return t.editable && t.misspelled; }},
    Row{ContextEntry::OpenLinkInBrowser, Group::Link, "Open Link in Browser",
        [](const ContextMenuTarget& t) { return on_link(t) && opens_outside(t.link_url); }},
    Row{ContextEntry::CopyLinkAddress, Group::Link, "Copy Link Address", &on_link},
    Row{ContextEntry::CopyImage, Group::Image, "Copy Image", [](const ContextMenuTarget& t) { return t.image; }},
    Row{ContextEntry::Cut, Group::Editing, "Cut", [](const ContextMenuTarget& t) { return t.editable; }},
    Row{ContextEntry::Copy, Group::Editing, "Copy",
        [](const ContextMenuTarget& t) { return t.editable || t.has_selection; }},
    Row{ContextEntry::Paste, Group::Editing, "Paste", [](const ContextMenuTarget& t) { return t.editable; }},
    // On a link or an image the page's text is not what the user is pointing at.
    Row{ContextEntry::SelectAll, Group::Editing, "Select All",
        [](const ContextMenuTarget& t) { return t.editable || t.has_selection || (!on_link(t) && !t.image); }},
};

}  // namespace

std::vector<ContextEntry> context_menu_entries(const ContextMenuTarget& target) {
  std::vector<ContextEntry> out;
  const Row* previous = nullptr;
  for (const auto& row : kRows) {
    if (!row.shown(target)) continue;
    // Compares with the last row shown, not the last one tested, so a hidden group leaves no
    // doubled separator. A web link on an image gives OpenLinkInBrowser, CopyLinkAddress,
    // Separator, CopyImage.
    if (previous && previous->group != row.group) out.push_back(ContextEntry::Separator);
    out.push_back(row.entry);
    previous = &row;
  }
  return out;
}

std::string_view context_entry_label(ContextEntry entry) {
  for (const auto& row : kRows)
    if (row.entry == entry) return row.label;
  return {};
}

bool opens_outside(std::string_view link_url) {
  std::string scheme;
  for (char c : link_url) {
    if (c == ':') break;
    // The cast is needed because tolower is undefined for negative char values other than EOF.
    scheme.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  // Without a colon the loop copies the whole text and the sizes match, as they do for empty text;
  // "tel:1" stops at 3 of 5.
  if (scheme.size() == link_url.size()) return false;  // no scheme at all
  constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  return std::ranges::find(kSchemes, scheme) != kSchemes.end();
}

}  // namespace corvella::platform
