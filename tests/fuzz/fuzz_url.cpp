// URL parser: no crash, no sanitizer report, and every serialization parses
// back to itself. The input is split at the first newline-free NUL into a base
// and a relative reference so relative resolution is explored too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/url.hpp"

using corvella::support::Url;

namespace {

void check(const Url& u) {
  (void)u.protocol(), (void)u.username(), (void)u.password(), (void)u.host(), (void)u.hostname();
  (void)u.port(), (void)u.pathname(), (void)u.search(), (void)u.hash(), (void)u.origin();
  auto again = Url::parse(u.href());
  if (!again || again->href() != u.href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = Url::parse(text)) check(*u);

  static const Url fixed_base = *Url::parse("https://user:pw@app.corvella.app:8443/a/b/c?q=1#f");
  if (auto u = Url::parse(text, &fixed_base)) check(*u);

  const std::size_t split = text.find('\0');
  if (split != std::string_view::npos) {
    if (auto base = Url::parse(text.substr(0, split))) {
      if (auto u = Url::parse(text.substr(split + 1), &*base)) check(*u);
    }
  }
  return 0;
}
