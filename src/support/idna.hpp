#pragma once
// The UTS #46 ToASCII step of the URL parser's domain-to-ASCII, done by the OS's own
// IDNA implementation (ICU on Linux, the system's IdnToAscii on Windows); one source
// file per OS. Internal to support/.
#include <optional>
#include <string>
#include <string_view>

namespace corvella::support::idna {

// `domain` is UTF-8 and not all ASCII (or `strict` is set). Lenient: CheckHyphens off,
// CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off, nontransitional processing,
// VerifyDnsLength off. `strict` turns on STD3 rules, hyphen checks and DNS length limits.
// nullopt when the domain is invalid.
std::optional<std::string> to_ascii(std::string_view domain, bool strict);

}  // namespace corvella::support::idna
