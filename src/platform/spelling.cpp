/*
 * Reduces two locale strings to an ordered, duplicate-free list of language tags, then filters
 * such a list through a dictionary test the caller supplies.
 */
#include "platform/spelling.hpp"

#include <algorithm>
#include <cctype>

namespace corvella::platform {
namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and anything that is no language tag -> "".
std::string language_tag(std::string_view entry) {
  // Without '.' or '@' the search gives npos, and substr then keeps the whole entry.
  entry = entry.substr(0, entry.find_first_of(".@"));
  if (entry == "C" || entry == "POSIX") return {};
  const auto letters = entry.substr(0, entry.find('_'));
  if (letters.size() < 2 || letters.size() > 3 ||
      !std::ranges::all_of(letters, [](char c) { return std::islower(static_cast<unsigned char>(c)); }))
    return {};
  // A hyphenated "en-US" is refused here; "en_US" passes.
  if (!std::ranges::all_of(entry, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    return {};
  return std::string(entry);
}

}  // namespace

std::vector<std::string> user_languages(std::optional<std::string_view> language,
                                        std::optional<std::string_view> lang) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view entry) {
    std::string tag = language_tag(entry);
    if (!tag.empty() && std::ranges::find(out, tag) == out.end()) out.push_back(std::move(tag));
  };
  const std::string main = lang ? language_tag(*lang) : std::string();
  // "C.UTF-8" reduces to an empty tag and so switches LANGUAGE off, while an empty LANG counts as
  // unset.
  const bool c_locale = lang && !lang->empty() && main.empty();
  if (language && !c_locale) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      // On the last entry, npos + 1 would wrap to 0 and the loop would never end.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // LANG comes last: "de:en" with "de_DE.UTF-8" gives de, en, de_DE.
  if (lang) add(*lang);
  return out;
}

std::vector<std::string> with_dictionaries(const std::vector<std::string>& languages,
                                           const std::function<bool(const std::string&)>& has_dictionary) {
  std::vector<std::string> out;
  for (const auto& l : languages)
    if (has_dictionary(l)) out.push_back(l);
  return out;
}

}  // namespace corvella::platform
