/*
 * Turns built packages and a minisign secret key into a folder of signed downloads plus
 * latest.json. read_secret_key decodes the key, decrypts it if needed and checks it; cut_release
 * then validates the request, copies each package under a temporary name, signs that copy and
 * builds the manifest in memory. The manifest is parsed back and the signatures verified against
 * the public key while the copies still have their temporary names. Only then are packages and
 * signature files moved into place, with latest.json last, so the manifest refers to packages
 * already there. Prepared carries a package through these steps.
 */
#include "release.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/rfc3339.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"
#include "update/manifest.hpp"
#include "update/signature.hpp"

namespace corvella::release {
namespace fs = std::filesystem;
namespace {

// Layout of the decoded second line of a minisign secret-key file.
constexpr std::size_t kSigAlgAt = 0, kKdfAlgAt = 2, kChkAlgAt = 4, kSaltAt = 6, kOpsAt = 38, kMemAt = 46,
                      kKeynumAt = 54, kSecretKeyFileSize = 158;
// This is the part a password encrypts: 8 + 64 + 32 = 104 bytes, running from kKeynumAt to the end
// of the blob, 54 + 104 = 158. The sizes must stay in step, since read_secret_key XORs this many
// bytes in place.
constexpr std::size_t kKeynumSize = 8 + 64 + 32;  // key id, secret key, checksum

bool init_sodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The returned views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
  // final line break adds no empty line, while blank lines in the middle are kept.
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string os_error(const fs::path& p, std::string_view what) {
  return p.string() + ": " + std::string(what) + ": " + std::strerror(errno);
}

Result<void> write_file_atomically(const fs::path& target, std::string_view data) {
  // The temporary file sits beside the target because a rename replaces a file in one step only
  // within one file system. The data is flushed and synced before the rename, so the target name
  // is not given to a half-written file.
  const fs::path tmp = target.string() + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return fail(os_error(tmp, "cannot create"));
  const bool written =
      std::fwrite(data.data(), 1, data.size(), f) == data.size() && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  const int saved = errno;
  std::fclose(f);
  if (!written) {
    errno = saved;
    auto message = os_error(tmp, "cannot write");
    std::error_code ec;
    fs::remove(tmp, ec);
    return fail(message);
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail(target.string() + ": cannot write: " + ec.message());
  }
  return {};
}

std::string read_prefix(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// Percent-encodes everything but the URL-safe unreserved characters.
std::string encode_path_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, not characters: a space becomes %20 and a two-byte UTF-8 letter becomes two
  // escapes, such as %C3%BC. A slash is escaped too, so the result stays one path segment.
  // unsigned char keeps isalnum and the index into kHex within range for bytes above 127.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string utc_now_rfc3339() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A package matches when magic stands at offset, and then answers to all the targets of the row.
// default_targets reads only 64 bytes, so offset plus the length of magic must not exceed that.
struct KindRow {
  std::string_view magic;
  std::size_t offset;
  std::vector<std::string_view> targets;
};

// Package kinds by their first bytes (AppImages are told apart before this table).
const std::vector<KindRow>& kind_table() {
  static const std::vector<KindRow> rows = {
      {"MZ", 0, {"windows-x86_64-nsis", "windows-x86_64"}},
      {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 0, {"windows-x86_64-msi"}},
      {"!<arch>\ndebian-binary", 0, {"linux-x86_64-deb"}},
  };
  return rows;
}

}  // namespace

Result<SecretKey> read_secret_key(std::string_view file_text, std::optional<std::string_view> password) {
  if (!init_sodium()) return fail("failed to initialise the crypto library");
  const auto lines = split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(std::string(kBadSecretKey));
  auto decoded = support::base64_decode(lines[1]);
  if (!decoded || decoded->size() != kSecretKeyFileSize) return fail(std::string(kBadSecretKey));
  std::vector<std::uint8_t>& bin = *decoded;
  const auto at = [&](std::size_t i) { return std::string_view(reinterpret_cast<const char*>(&bin[i]), 2); };
  if (at(kSigAlgAt) != "Ed") return fail("unsupported secret key algorithm (only Ed25519 minisign keys)");
  if (at(kChkAlgAt) != "B2") return fail("unsupported secret key checksum (only BLAKE2b)");

  std::uint8_t* keynum = &bin[kKeynumAt];
  const bool encrypted = at(kKdfAlgAt) == "Sc";
  if (encrypted) {
    if (!password) return fail(std::string(kEncryptedKeyNeedsPassword));
    std::array<std::uint8_t, kKeynumSize> stream{};
    // A wrong password does not fail here: it merely gives another key stream, and the checksum
    // test further down catches it. The salt and the cost limits come from the key file itself.
    const int rc = crypto_pwhash_scryptsalsa208sha256(
        stream.data(), stream.size(), password->data(), password->size(), &bin[kSaltAt],
        static_cast<unsigned long long>(load_le64(&bin[kOpsAt])), static_cast<std::size_t>(load_le64(&bin[kMemAt])));
    if (rc != 0) return fail("cannot derive the key from the password (out of memory?)");
    for (std::size_t i = 0; i < kKeynumSize; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if (at(kKdfAlgAt) != std::string_view("\0\0", 2)) {
    return fail("unsupported secret key encryption");
  }

  SecretKey key;
  std::copy_n(keynum, 8, key.key_id.begin());
  std::copy_n(keynum + 8, 64, key.sk.begin());
  const std::uint8_t* chk = keynum + 72;

  // The checksum covers the algorithm, the key id and the key. minisign leaves it
  // zero in keys made without a password.
  std::array<std::uint8_t, 32> expected{};
  crypto_generichash_state hs;
  crypto_generichash_init(&hs, nullptr, 0, expected.size());
  crypto_generichash_update(&hs, &bin[kSigAlgAt], 2);
  crypto_generichash_update(&hs, key.key_id.data(), key.key_id.size());
  crypto_generichash_update(&hs, key.sk.data(), key.sk.size());
  crypto_generichash_final(&hs, expected.data(), expected.size());
  const bool chk_zero = std::all_of(chk, chk + 32, [](std::uint8_t b) { return b == 0; });
  const bool chk_ok = sodium_memcmp(chk, expected.data(), 32) == 0;
  // chk points into bin, so both comparisons must be made before this wipe.
  sodium_memzero(bin.data(), bin.size());
  // A blank checksum is accepted only in an unencrypted key. In an encrypted one it is as wrong as
  // any other mismatch and is reported as a wrong password.
  if (!chk_ok && (encrypted || !chk_zero)) {
    return fail(std::string(encrypted ? kWrongPassword : "the secret key's checksum does not match: damaged key"));
  }

  // The public half stored in the key must be the one its seed gives.
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk_again{};
  // libsodium keeps the 32-byte seed first and the public key in the last 32 bytes of sk. Only the
  // seed is read here, so comparing all 64 bytes tests the stored public half.
  crypto_sign_seed_keypair(pk.data(), sk_again.data(), key.sk.data());
  const bool consistent = sodium_memcmp(sk_again.data(), key.sk.data(), 64) == 0;
  sodium_memzero(sk_again.data(), sk_again.size());
  if (!consistent) return fail("the secret key's public half does not match its seed: damaged key");
  return key;
}

std::string public_key_text(const SecretKey& key) {
  std::string bin = "Ed";
  bin.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  bin.append(reinterpret_cast<const char*>(key.sk.data() + 32), 32);
  // The key number as minisign writes it: little-endian, upper-case hex, no leading zeros.
  std::uint64_t number = 0;
  for (std::size_t i = key.key_id.size(); i-- > 0;) number = (number << 8) | key.key_id[i];
  char id[17];
  std::snprintf(id, sizeof id, "%" PRIX64, number);
  return "untrusted comment: minisign public key " + std::string(id) + "\n" + support::base64_encode(bin) + "\n";
}

std::string default_trusted_comment(std::int64_t unix_time, std::string_view file_name, bool prehashed) {
  return "timestamp:" + std::to_string(unix_time) + "\tfile:" + std::string(file_name) + (prehashed ? "\thashed" : "");
}

Result<std::string> sign_file(const SecretKey& key, const fs::path& file, bool prehashed,
                              std::string_view trusted_comment) {
  if (!init_sodium()) return fail("failed to initialise the crypto library");
  // The signature file is made of lines, so a break in the comment would push the global signature
  // off the line where a verifier expects it.
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos) {
    return fail("the trusted comment may not hold a line break");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(os_error(file, "cannot open"));

  std::array<std::uint8_t, 64> sig{};
  std::vector<char> buffer(std::size_t{1} << 20);
  if (prehashed) {
    crypto_generichash_blake2b_state hs;
    crypto_generichash_blake2b_init(&hs, nullptr, 0, 64);
    // The last read usually comes up short and sets the fail bit, which ends the loop after its
    // gcount bytes have been hashed: a 2.5 MiB file gives 1, 1 and 0.5 MiB. End of file does not
    // set the bad bit, so in.bad() singles out real read errors.
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      crypto_generichash_blake2b_update(&hs, reinterpret_cast<const unsigned char*>(buffer.data()),
                                        static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return fail(os_error(file, "cannot read"));
    unsigned char digest[64];
    crypto_generichash_blake2b_final(&hs, digest, sizeof digest);
    crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, key.sk.data());
  } else {
    // Legacy signatures cover the bytes themselves, so the file is held whole.
    std::string data;
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      data.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return fail(os_error(file, "cannot read"));
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         key.sk.data());
  }

  // Signing the comment together with the package signature ties the two: changing either one
  // breaks this second signature. The "trusted comment: " prefix written to the file is not part
  // of what is signed.
  std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_message += trusted_comment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key.sk.data());

  // The tag tells a verifier whether the hash or the bytes themselves were signed, so it must
  // follow prehashed. Tag, key id and signature make 2 + 8 + 64 = 74 bytes, or 100 Base64
  // characters.
  std::string line2 = prehashed ? "ED" : "Ed";
  line2.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  line2.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  return "untrusted comment: signature from corvella-release secret key\n" + support::base64_encode(line2) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + support::base64_encode(global) + "\n";
}

bool valid_target_key(std::string_view key) {
  // windows-x86_64-nsis has three parts, as the underscore does not split; linux alone has one and
  // is refused. A doubled or trailing dash leaves an empty part and is refused too, as are
  // upper-case letters.
  std::size_t parts = 0;
  while (true) {
    const auto dash = key.find('-');
    const std::string_view part = key.substr(0, dash);
    if (part.empty()) return false;
    for (unsigned char c : part) {
      if (!(std::islower(c) || std::isdigit(c) || c == '_')) return false;
    }
    ++parts;
    if (dash == std::string_view::npos) break;
    key.remove_prefix(dash + 1);
  }
  return parts == 2 || parts == 3;
}

Result<std::vector<std::string>> default_targets(const fs::path& package) {
  std::error_code ec;
  if (!fs::is_regular_file(package, ec)) return fail(package.string() + ": not a file");
  const std::string head = read_prefix(package, 64);
  // An AppImage is an ELF executable whose ident padding carries "AI" and its type.
  if (head.size() >= 11 &&
      head.starts_with("\x7f"
                       "ELF") &&
      head.substr(8, 2) == "AI") {
    return std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"};
  }
  for (const auto& row : kind_table()) {
    if (head.size() >= row.offset + row.magic.size() && head.compare(row.offset, row.magic.size(), row.magic) == 0) {
      return std::vector<std::string>(row.targets.begin(), row.targets.end());
    }
  }
  return fail(package.string() +
              ": cannot tell which platform this package is for; name its target keys with --target KEY=FILE");
}

namespace {

// The checking loop of cut_release fills source, name, url and targets; the staging loop adds
// staged and signature_file. An empty staged means that no copy has been started.
struct Prepared {
  fs::path source;
  std::string name;  // file name on the endpoint
  fs::path staged;   // copy in the output folder, under a temporary name
  std::string url;
  std::string signature_file;  // minisign text
  std::vector<std::string> targets;
};

// Can be called at any stage: entries without a copy are skipped, and a staged path whose file was
// already renamed is simply not found, which is no error. Packages already moved into place stay
// there.
void remove_staged(const std::vector<Prepared>& prepared) {
  for (const auto& p : prepared) {
    std::error_code ec;
    if (!p.staged.empty()) fs::remove(p.staged, ec);
  }
}

Result<std::string> manifest_text(const ReleaseRequest& r, const std::string& version, const std::string& pub_date,
                                  const std::vector<Prepared>& prepared) {
  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  std::map<std::string, const Prepared*> by_key;  // sorted keys: stable, reviewable manifests
  for (const auto& p : prepared)
    for (const auto& t : p.targets) by_key[t] = &p;
  // Each target key gets its own entry, so a package with two keys has its URL and signature
  // written twice. The signature is the whole minisign text in Base64, while the .sig file holds
  // that text as it is.
  for (const auto& [key, p] : by_key) {
    platforms[key] = {{"url", p->url}, {"signature", support::base64_encode(p->signature_file)}};
  }
  nlohmann::ordered_json manifest = {{"version", version}};
  manifest["notes"] = r.notes ? nlohmann::ordered_json(*r.notes) : nlohmann::ordered_json(nullptr);
  manifest["pub_date"] = pub_date;
  manifest["platforms"] = std::move(platforms);
  // dump throws when a string is not valid UTF-8, and the notes arrive as raw bytes from the
  // command line or a file. The exception is turned into a Result like the other failures.
  try {
    return manifest.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return fail("the release notes are not valid UTF-8");
  }
}

// Reads the manifest back the way the shell does and checks it says what was meant.
Result<void> check_manifest(std::string_view text, const std::string& version, const std::vector<Prepared>& prepared,
                            const std::string& pubkey_text) {
  auto doc = support::json::parse(text);
  if (!doc) return fail("the manifest does not parse: " + doc.error().message);
  auto manifest = update::read_release_manifest(*doc);
  if (!manifest) return fail("the manifest is not one the updater reads: " + manifest.error().message);
  if (manifest->version.to_string() != version || !manifest->platforms) {
    return fail("the manifest read back differs from the release");
  }
  std::size_t keys = 0;
  for (const auto& p : prepared) {
    for (const auto& t : p.targets) {
      auto it = manifest->platforms->find(t);
      if (it == manifest->platforms->end() || it->second.url != p.url) {
        return fail("the manifest read back has no entry `" + t + "` for " + p.name);
      }
      // Checks the staged copy against the public key, so a secret key that is not its partner is
      // found here. It reads the temporary files, so it has to run before cut_release renames
      // them.
      if (auto ok = update::verify_update_signature_file(p.staged, it->second.signature, pubkey_text); !ok) {
        return fail(p.name + " (" + t + "): " + ok.error().message);
      }
      ++keys;
    }
  }
  // Each wanted key was found and cut_release admits no duplicates, so equal counts mean there is
  // nothing extra: two keys asked for and three present is a failure.
  if (keys != manifest->platforms->size()) return fail("the manifest read back has entries nobody asked for");
  return {};
}

}  // namespace

Result<ReleaseResult> cut_release(const ReleaseRequest& r, const SecretKey& key) {
  // Everything that can be checked without touching the output comes first.
  auto version = support::Version::parse(r.version);
  if (!version) return std::unexpected(version.error());
  const std::string pub_date = r.pub_date.value_or(utc_now_rfc3339());
  if (auto d = support::parse_rfc3339(pub_date); !d) return std::unexpected(d.error());
  auto base = support::Url::parse(r.base_url);
  if (!base) return fail("--base-url: " + base.error().message);
  if (base->scheme() != "https") return fail("--base-url must be an https URL: the updater downloads over HTTPS only");
  if (r.packages.empty()) return fail("no package given");
  if (auto pk = update::decode_minisign_text(r.pubkey_text); !pk || !update::parse_public_key(*pk)) {
    return fail("the public key is not a Base64 minisign public-key file");
  }

  // Without the slash, a base ending in 1.3.0 and a package app.exe would join as 1.3.0app.exe.
  std::string base_href = base->href();
  if (!base_href.ends_with('/')) base_href += '/';
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  std::vector<Prepared> prepared;
  std::map<std::string, std::string> key_owner, name_owner;
  for (const auto& pkg : r.packages) {
    Prepared p;
    p.source = pkg.file;
    p.name = pkg.file.filename().string();
    // A path ending in a slash has no file name. A package called latest.json would be overwritten
    // by the manifest, and a line break could not go into the trusted comment, which holds the
    // name.
    if (p.name.empty() || p.name.find_first_of("\r\n") != std::string::npos || p.name == "latest.json") {
      return fail(pkg.file.string() + ": unusable file name for a release");
    }
    if (auto [it, fresh] = name_owner.emplace(p.name, pkg.file.string()); !fresh) {
      return fail("two packages are named " + p.name + ": " + it->second + " and " + pkg.file.string());
    }
    if (pkg.targets.empty()) {
      auto t = default_targets(pkg.file);
      if (!t) return std::unexpected(t.error());
      p.targets = std::move(*t);
    } else {
      std::error_code ec;
      if (!fs::is_regular_file(pkg.file, ec)) return fail(pkg.file.string() + ": not a file");
      p.targets = pkg.targets;
    }
    for (const auto& t : p.targets) {
      if (!valid_target_key(t)) return fail("not a target key: `" + t + "` (os-arch or os-arch-bundle)");
      // emplace leaves an existing entry alone, so it->second names the package that claimed the
      // key first. A key listed twice for one package is refused as well.
      if (auto [it, fresh] = key_owner.emplace(t, p.name); !fresh) {
        return fail("target key " + t + " is given for both " + it->second + " and " + p.name);
      }
    }
    auto url = support::Url::parse(base_href + encode_path_segment(p.name));
    if (!url) return fail(p.name + ": " + url.error().message);
    p.url = url->href();
    prepared.push_back(std::move(p));
  }

  std::error_code ec;
  fs::create_directories(r.out_dir, ec);
  if (ec) return fail(r.out_dir.string() + ": " + ec.message());

  // What is signed is the copy that will be served, not the build's file.
  for (auto& p : prepared) {
    // The copy is staged in the output folder so that the later rename stays within it: app.deb
    // becomes .app.deb.part. A copy left by an interrupted run is overwritten.
    p.staged = r.out_dir / ("." + p.name + ".part");
    fs::copy_file(p.source, p.staged, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      remove_staged(prepared);
      return fail(p.source.string() + ": cannot copy: " + ec.message());
    }
    auto sig = sign_file(key, p.staged, r.prehashed, default_trusted_comment(now, p.name, r.prehashed));
    if (!sig) {
      remove_staged(prepared);
      return std::unexpected(sig.error());
    }
    p.signature_file = std::move(*sig);
  }

  const std::string canonical = version->to_string();
  auto text = manifest_text(r, canonical, pub_date, prepared);
  // A manifest that could not be built is folded into checked, so both failures share one
  // clean-up.
  Result<void> checked =
      text ? check_manifest(*text, canonical, prepared, r.pubkey_text) : Result<void>(std::unexpected(text.error()));
  if (!checked) {
    remove_staged(prepared);
    return fail("refusing to write the manifest: " + checked.error().message);
  }

  ReleaseResult result;
  for (const auto& p : prepared) {
    const fs::path final_path = r.out_dir / p.name;
    // A failure from here on does not undo packages already moved, but the manifest is still
    // unwritten, so an earlier latest.json keeps its content.
    fs::rename(p.staged, final_path, ec);
    if (ec) {
      remove_staged(prepared);
      return fail(final_path.string() + ": " + ec.message());
    }
    if (auto w = write_file_atomically(r.out_dir / (p.name + ".sig"), p.signature_file); !w) {
      remove_staged(prepared);
      return std::unexpected(w.error());
    }
    for (const auto& t : p.targets) result.entries.emplace_back(t, p.url);
  }
  result.manifest = r.out_dir / "latest.json";
  if (auto w = write_file_atomically(result.manifest, *text); !w) return std::unexpected(w.error());
  return result;
}

}  // namespace corvella::release
