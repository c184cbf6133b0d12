// corvella-verify: checks an update package against its minisign signature
// with the same code the shell runs before installing.
//
//   corvella-verify --pubkey <Base64 public-key text> --signature <Base64 signature text> FILE
//
// Exit status: 0 verified (nothing printed), 1 not verified (the reason on
// standard error), 2 usage error.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "update/signature.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "corvella-verify: %s\n"
               "usage: corvella-verify --pubkey <Base64 public-key text> --signature <Base64 signature text> FILE\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> pubkey;
  std::optional<std::string> signature;
  std::optional<std::string> file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto take_value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= argc || slot) return false;
      slot = argv[++i];
      return true;
    };
    if (arg == "--pubkey") {
      if (!take_value(pubkey)) return usage("--pubkey needs one value");
    } else if (arg == "--signature") {
      if (!take_value(signature)) return usage("--signature needs one value");
    } else if (arg.starts_with("--") && arg != "--") {
      return usage("unknown option");
    } else {
      if (arg == "--") {
        if (i + 1 >= argc) return usage("missing FILE");
        ++i;
      }
      if (file) return usage("only one FILE");
      file = argv[i];
    }
  }
  if (!pubkey || !signature || !file) return usage("missing argument");

  const auto verified = corvella::update::verify_update_signature_file(*file, *signature, *pubkey);
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().message.c_str());
    return 1;
  }
  return 0;
}
