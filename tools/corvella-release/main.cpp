// corvella-release: signs the built packages of a release and writes the manifest
// the updater reads.
//
//   corvella-release --version 1.3.0 --base-url https://releases.corvella.app/1.3.0/
//       --secret-key release.sec --out out/ [--notes TEXT | --notes-file FILE]
//       [--target KEY[,KEY...]=FILE]... [FILE]...
//
// See usage() for every option. Exit status: 0 written, 1 refused or failed (the
// reason on standard error, and no latest.json written), 2 usage error.
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/build_config.hpp"
#include "release.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using namespace corvella;

namespace {

constexpr std::string_view kUsage =
    "usage: corvella-release --version VERSION --base-url HTTPS-URL --secret-key FILE|- --out DIR\n"
    "                        [--notes TEXT | --notes-file FILE] [--pub-date RFC3339]\n"
    "                        [--password-file FILE] [--legacy]\n"
    "                        [--pubkey BASE64 | --pubkey-file FILE]\n"
    "                        [--target KEY[,KEY...]=FILE]... [FILE]...\n"
    "\n"
    "Signs each package (minisign, prehashed unless --legacy), copies it with its .sig\n"
    "file into DIR and writes DIR/latest.json. A package given as a bare FILE answers\n"
    "to the target keys its kind implies (.exe: windows-x86_64-nsis and windows-x86_64,\n"
    ".msi: windows-x86_64-msi, AppImage: linux-x86_64-appimage and linux-x86_64, .deb:\n"
    "linux-x86_64-deb). The secret key is a minisign secret-key file, read from FILE or\n"
    "from standard input (-); an encrypted key needs --password-file. Every signature\n"
    "is checked against the public key the shell was built with (or --pubkey) before\n"
    "the manifest is written.\n";

int usage(std::string_view why) {
  std::cerr << "corvella-release: " << why << "\n" << kUsage;
  return 2;
}

int failed(std::string_view why) {
  std::cerr << "corvella-release: " << why << "\n";
  return 1;
}

// An empty stream gives an empty string, not nullopt: inserting zero characters sets the fail bit
// on out, while only in is tested. An empty notes file is therefore accepted as empty notes.
std::optional<std::string> slurp(std::istream& in) {
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::optional<std::string> slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return slurp(in);
}

// Release keys are kept out of repositories: one lying in a Git work tree is one
// step from being committed.
std::optional<fs::path> enclosing_work_tree(const fs::path& file) {
  // Links are resolved first, so the climb starts where the key really lies: a link in a home
  // folder to repo/keys/release.sec is checked from repo/keys upwards. The file need not exist; a
  // mistyped name is reported later, when reading it fails.
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(fs::absolute(file), ec).parent_path();
  if (ec) return std::nullopt;
  while (true) {
    // An entry named .git counts whatever its type, since linked work trees and submodules have a
    // file there instead of a folder. The climb ends at the root, which is its own parent.
    if (fs::exists(dir / ".git", ec)) return dir;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b". Nothing is judged here; cut_release passes
// the keys to valid_target_key, which refuses the empty one.
std::vector<std::string> split_keys(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  release::ReleaseRequest request;
  // The build's own public key is the default, so a release signed with an unrelated secret key
  // fails its check unless --pubkey or --pubkey-file replaces this text below.
  request.pubkey_text = config::build::kUpdaterPubkey;
  std::optional<std::string> version, base_url, secret_key, out, notes, notes_file, pub_date, password_file, pubkey,
      pubkey_file;

  // Maps an option name to the variable that takes its value. The optional doubles as the mark
  // that the option was already given, which is how a repeat is noticed.
  struct Option {
    std::string_view name;
    std::optional<std::string>* slot;
  };
  const Option options[] = {
      {"--version", &version},       {"--base-url", &base_url},
      {"--secret-key", &secret_key}, {"--out", &out},
      {"--notes", &notes},           {"--notes-file", &notes_file},
      {"--pub-date", &pub_date},     {"--password-file", &password_file},
      {"--pubkey", &pubkey},         {"--pubkey-file", &pubkey_file},
  };

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--legacy") {
      request.prehashed = false;
      continue;
    }
    if (arg == "--target") {
      if (i + 1 >= argc) return usage("--target needs KEY[,KEY...]=FILE");
      const std::string_view keys_and_file = argv[++i];
      // The first '=' divides the argument, so the path may contain more of them but a key may
      // not. "linux-x86_64,linux-x86_64-deb=out/a.deb" gives two keys and the path out/a.deb; an
      // empty side is a usage error.
      const auto eq = keys_and_file.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == keys_and_file.size()) {
        return usage("--target needs KEY[,KEY...]=FILE");
      }
      request.packages.push_back(
          {fs::path(std::string(keys_and_file.substr(eq + 1))), split_keys(keys_and_file.substr(0, eq))});
      continue;
    }
    bool matched = false;
    // arg still views the option's name after i has moved on to the value, so the remaining rows
    // compare against the name. The value is taken whatever it looks like, which is how
    // "--secret-key -" gets through.
    for (const auto& o : options) {
      if (arg != o.name) continue;
      matched = true;
      if (i + 1 >= argc) return usage(std::string(o.name) + " needs a value");
      if (*o.slot) return usage(std::string(o.name) + " given twice");
      *o.slot = argv[++i];
    }
    if (matched) continue;
    if (arg.starts_with("-") && arg != "-") return usage("unknown option " + std::string(arg));
    request.packages.push_back({fs::path(std::string(arg)), {}});
  }

  if (!version || !base_url || !secret_key || !out) {
    return usage("--version, --base-url, --secret-key and --out are required");
  }
  if (notes && notes_file) return usage("give --notes or --notes-file, not both");
  if (pubkey && pubkey_file) return usage("give --pubkey or --pubkey-file, not both");
  if (request.packages.empty()) return usage("no package given");

  request.version = *version;
  request.base_url = *base_url;
  request.out_dir = *out;
  request.pub_date = pub_date;
  if (notes) request.notes = *notes;
  if (notes_file) {
    auto text = slurp_file(*notes_file);
    if (!text) return failed(*notes_file + ": cannot read");
    request.notes = std::move(*text);
  }
  if (pubkey) request.pubkey_text = *pubkey;
  if (pubkey_file) {
    auto text = slurp_file(*pubkey_file);
    if (!text) return failed(*pubkey_file + ": cannot read");
    // Either the minisign .pub file itself or its Base64, as the build option takes it.
    std::string t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    // A whole .pub file is encoded from the untrimmed text, because decoding has to give the file
    // back. Text that is already Base64 only loses its trailing line breaks.
    request.pubkey_text = t.starts_with("untrusted comment:") ? support::base64_encode(*text) : t;
  }

  std::optional<std::string> key_text;
  if (*secret_key == "-") {
    key_text = slurp(std::cin);
  } else {
    if (auto tree = enclosing_work_tree(*secret_key)) {
      return failed("refusing a secret key inside a Git work tree (" + tree->string() +
                    "): keep release keys out of repositories");
    }
    key_text = slurp_file(*secret_key);
  }
  if (!key_text) return failed("cannot read the secret key");

  std::optional<std::string> password;
  if (password_file) {
    auto text = slurp_file(*password_file);
    if (!text) return failed(*password_file + ": cannot read");
    // Only the first line is the password: "secret\n" and "secret\r\n" both give secret. A file
    // that starts with a line break gives an empty password, which still counts as one given.
    password = text->substr(0, text->find_first_of("\r\n"));
    sodium_memzero(text->data(), text->size());
  }

  auto key = release::read_secret_key(*key_text, password);
  // The buffers are cleared before the result is looked at, so a refused key passes through the
  // same wiping. read_secret_key works on views of them, so they must stay intact until it
  // returns.
  sodium_memzero(key_text->data(), key_text->size());
  if (password) sodium_memzero(password->data(), password->size());
  if (!key) return failed(key.error().message);

  auto result = release::cut_release(request, *key);
  // The key is cleared whether or not the release succeeded, so nothing after this line may sign
  // with it.
  sodium_memzero(key->sk.data(), key->sk.size());
  if (!result) return failed(result.error().message);
  for (const auto& [target, url] : result->entries) std::cout << target << "\t" << url << "\n";
  std::cout << "wrote " << result->manifest.string() << "\n";
  return 0;
}
