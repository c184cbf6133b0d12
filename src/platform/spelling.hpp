#pragma once
// The languages text fields are spell-checked in: the user's own, from the locale
// environment, each kept only where a dictionary for it is installed.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform {

// The user's languages, most preferred first, as dictionary tags ("en_US", "de"): the
// colon-separated LANGUAGE list, then LANG. Encodings and modifiers are dropped
// ("de_DE.UTF-8@euro" is "de_DE"), "C" and "POSIX" name no language, and a language
// given twice counts once. As with gettext, LANGUAGE is ignored when LANG is "C".
std::vector<std::string> user_languages(std::optional<std::string_view> language, std::optional<std::string_view> lang);

// The languages that have a dictionary, in order; the rest are skipped.
std::vector<std::string> with_dictionaries(const std::vector<std::string>& languages,
                                           const std::function<bool(const std::string&)>& has_dictionary);

}  // namespace corvella::platform
