#pragma once
// Text as markup carries it: Windows' toast XML, and notification bodies where the
// desktop's notification server reads markup.
#include <string>
#include <string_view>

namespace corvella::platform {

// Text as XML character data or attribute value: & < > " ' become entities, and
// characters XML 1.0 cannot carry (C0 controls other than tab, line feed and carriage
// return) are dropped.
std::string xml_escape(std::string_view text);

}  // namespace corvella::platform
