// minisign key and signature parsers: the input is taken as a decoded file
// and, Base64-wrapped, as the text a manifest carries. Whatever parses must
// hold the documented shapes, and a prepared check must run to the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "support/base64.hpp"
#include "update/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvella::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto key = parse_public_key(text)) {
    if (key->algorithm[0] != 'E' || (key->algorithm[1] != 'd' && key->algorithm[1] != 'D')) std::abort();
  }
  if (auto sig = parse_signature(text)) {
    if (sig->algorithm[0] != 'E' || (sig->algorithm[1] != 'd' && sig->algorithm[1] != 'D')) std::abort();
    if (sig->trusted_comment.find('\n') != std::string::npos) std::abort();
  }
  (void)decode_minisign_text(text);

  // Split the input: the first line is taken as the key file, the rest as the
  // signature file, both Base64-wrapped; the data is the whole input.
  const auto cut = text.find('\x01');
  const std::string key_text = corvella::support::base64_encode(text.substr(0, cut));
  const std::string sig_text =
      corvella::support::base64_encode(cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
  auto check = SignatureCheck::prepare(sig_text, key_text);
  if (check) {
    check->update(std::as_bytes(std::span(text.data(), text.size())));
    (void)check->finish();
  }
  (void)verify_update_signature(std::as_bytes(std::span(text.data(), text.size())), text, text);
  return 0;
}
