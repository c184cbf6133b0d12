// The languages text fields are spell-checked in.
#include "platform/spelling.hpp"

#include <gtest/gtest.h>

namespace corvella::platform {
namespace {

TEST(Spelling, UserLanguagesFromTheEnvironment) {
  struct Case {
    std::optional<std::string_view> language, lang;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {std::nullopt, "en_US.UTF-8", {"en_US"}},
      {std::nullopt, "de_DE.UTF-8@euro", {"de_DE"}},
      {std::nullopt, "sr_RS@latin", {"sr_RS"}},
      {std::nullopt, "C", {}},
      {std::nullopt, "POSIX", {}},
      {std::nullopt, "", {}},
      {"fr_FR:de", "en_US.UTF-8", {"fr_FR", "de", "en_US"}},
      {"en_US:en_GB:en_US", "en_US.UTF-8", {"en_US", "en_GB"}},  // each once, first place kept
      {"::fr::", "de_CH.UTF-8", {"fr", "de_CH"}},
      {"", "nl_NL.UTF-8", {"nl_NL"}},
      {"fr_FR", "C", {}},  // as gettext: LANGUAGE means nothing in the C locale
      {"fr_FR", "C.UTF-8", {}},
      {"fr_FR", std::nullopt, {"fr_FR"}},
      // Not language tags: skipped, never handed to the spell checker.
      {"../../etc/passwd:x:EN_us:en-US:fr_FR", "it_IT", {"fr_FR", "it_IT"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_languages(c.language, c.lang), c.languages)
        << c.language.value_or("<unset>") << " / " << c.lang.value_or("<unset>");
}

TEST(Spelling, LanguagesWithoutADictionaryAreSkipped) {
  const auto has = [](const std::string& l) { return l == "en_US" || l == "de"; };
  EXPECT_EQ(with_dictionaries({"fr_FR", "en_US", "de", "xx"}, has), (std::vector<std::string>{"en_US", "de"}));
  EXPECT_EQ(with_dictionaries({"fr_FR"}, has), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvella::platform
