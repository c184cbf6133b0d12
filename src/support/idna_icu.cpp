// UTS #46 through ICU (the ICU WebKitGTK already loads).
#include <unicode/uidna.h>

#include <cstdint>
#include <limits>

#include "support/idna.hpp"

namespace corvella::support::idna {
namespace {

// UTS #46 with the URL Standard's flags; `strict` adds UseSTD3ASCIIRules (the
// hyphen and DNS-length findings are filtered by the caller).
const UIDNA* uts46(bool strict) {
  // The UTS #46 objects are immutable after creation and safe to share.
  static const auto open = [](std::uint32_t extra) -> const UIDNA* {
    UErrorCode err = U_ZERO_ERROR;
    const UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                         UIDNA_NONTRANSITIONAL_TO_UNICODE | extra,
                                     &err);
    return U_SUCCESS(err) ? p : nullptr;
  };
  static const UIDNA* lenient = open(0);
  static const UIDNA* std3 = open(UIDNA_USE_STD3_RULES);
  return strict ? std3 : lenient;
}

}  // namespace

std::optional<std::string> to_ascii(std::string_view domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
    return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    err = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  // Unless strict, CheckHyphens and VerifyDnsLength are off: those findings do not count.
  std::uint32_t errors = info.errors;
  if (!strict)
    errors &= ~static_cast<std::uint32_t>(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                          UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                          UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
  if (errors != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace corvella::support::idna
