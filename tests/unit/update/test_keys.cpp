/*
 * Makes minisign keys and signatures in two ways: by running the minisign program on files in a
 * scratch folder, or by building the same texts in memory with libsodium. The first way returns
 * texts already wrapped in Base64; the second returns plain text that the caller wraps with b64.
 * Failed commands and failed set-up throw, so a test stops there and does not go on with empty
 * material.
 */
#include "test_keys.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/base64.hpp"

namespace corvella::update::testing {
namespace fs = std::filesystem;

std::string b64(std::string_view bytes) { return support::base64_encode(bytes); }

// Throws on bad Base64, so it suits only texts that the test knows to be well-formed.
std::string unb64(std::string_view text) {
  auto bytes = support::base64_decode(text);
  if (!bytes) throw std::runtime_error(bytes.error().message);
  return std::string(bytes->begin(), bytes->end());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, not an error.
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

namespace {
struct Scratch {
  fs::path path;
  Scratch() {
    // A new folder of a random name (mkdtemp is POSIX only).
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
      const auto candidate = fs::temp_directory_path() / ("corvella-update-test-" + std::to_string(random()));
      // create_directory returns false when the name is already taken, so the loop tries another
      // number and never adopts a folder it did not make.
      if (fs::create_directory(candidate)) path = candidate;
    }
    if (path.empty()) throw std::runtime_error("cannot make a scratch folder");
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters in a destructor that
    // runs at process exit.
    fs::remove_all(path, ec);
  }
};

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}
}  // namespace

const fs::path& scratch_dir() {
  // Made on the first call and removed when the process ends, so paths inside it stay good for all
  // tests in between.
  static Scratch scratch;
  return scratch.path;
}

bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

MinisignKey minisign_keygen(const std::string& name) {
  MinisignKey k{scratch_dir() / (name + ".pub"), scratch_dir() / (name + ".sec"), {}};
  // -W makes a key without a password, so nothing waits for input. -f overwrites, so using a name
  // twice replaces the earlier pair on disk.
  run("minisign -G -W -f -p '" + k.pub.string() + "' -s '" + k.sec.string() + "' >/dev/null 2>&1");
  k.pub_b64 = b64(read_file(k.pub));
  return k;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy, const std::string& tc) {
  static int counter = 0;
  // The counter gives each signature its own file, so signing the same package twice does not
  // collide.
  const fs::path sig = scratch_dir() / ("sig" + std::to_string(++counter) + ".minisig");
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key.sec.string() + "' -m '" + file.string() +
      "' -x '" + sig.string() + "' -t '" + tc + "' >/dev/null 2>&1");
  return b64(read_file(sig));
}

RawKey raw_keygen() {
  // The other raw helpers need a RawKey, so setting libsodium up here covers them too.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  RawKey k;
  crypto_sign_keypair(k.pk.data(), k.sk.data());
  randombytes_buf(k.id.data(), k.id.size());
  return k;
}

// The payload is 2 + 8 + 32 = 42 bytes. Other algo bytes can be passed to build a key that should
// be refused.
std::string raw_pubkey_text(const RawKey& key, const char algo[2]) {
  std::string bin(algo, 2);
  bin.append(reinterpret_cast<const char*>(key.id.data()), 8);
  bin.append(reinterpret_cast<const char*>(key.pk.data()), 32);
  return "untrusted comment: test key\n" + b64(bin) + "\n";
}

std::string raw_signature_text(const RawKey& key, std::string_view data, bool prehashed, const std::string& tc,
                               const std::optional<std::array<std::uint8_t, 64>>& forced) {
  std::array<std::uint8_t, 64> sig{};
  if (forced) {
    sig = *forced;
  } else if (prehashed) {
    unsigned char h[64];
    // The prehashed kind signs the 64-byte BLAKE2b hash of the data, not the data.
    crypto_generichash_blake2b(h, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, h, 64, key.sk.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         key.sk.data());
  }
  std::string line2 = prehashed ? "ED" : "Ed";
  line2.append(reinterpret_cast<const char*>(key.id.data()), 8);
  line2.append(reinterpret_cast<const char*>(sig.data()), 64);
  // The global signature covers the 64 signature bytes and then the comment without its "trusted
  // comment: " prefix. It is made after sig is settled, so a forced signature also gets a valid
  // one.
  std::string global_msg(reinterpret_cast<const char*>(sig.data()), 64);
  global_msg += tc;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                       global_msg.size(), key.sk.data());
  return "untrusted comment: test\n" + b64(line2) + "\ntrusted comment: " + tc + "\n" +
         b64(std::string_view(reinterpret_cast<const char*>(global.data()), 64)) + "\n";
}

}  // namespace corvella::update::testing
