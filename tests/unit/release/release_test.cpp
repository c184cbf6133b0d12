// The release tool: minisign secret keys as minisign writes them, signatures that
// the shell's verifier and minisign itself accept, and the manifest it refuses to
// write unless every entry verifies.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../update/test_keys.hpp"
#include "release.hpp"
#include "support/json.hpp"
#include "support/rfc3339.hpp"
#include "update/manifest.hpp"
#include "update/signature.hpp"

namespace corvella::release {
namespace {
namespace fs = std::filesystem;
using namespace update::testing;

// Tests the release tool at two levels: its functions called directly, and the built executable
// run through a shell. Results are compared with the minisign program and with the updater's own
// parser and verifier, so a signature passes only if independent implementations agree. Keys,
// packages and captured output are files in the shared scratch_dir(). Because commands are shell
// text, paths and tool arguments go through quote(), which wraps them in single quotes and writes
// an inner quote as '\''. Tests on the ReleaseTest fixture are skipped without minisign;
// ReleaseKeys and ReleaseTargets do not need it.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The outcome of one command. status is the shell's exit code, or -1 if it did not exit normally,
// a value that no test expects.
struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a command line with `stdin_text` on standard input (empty: /dev/null).
Run run(const std::string& command, const std::string& stdin_text = "") {
  // The counter gives each call its own pair of files. Only the first use increments it, so the
  // input and error files of one call carry the same number.
  static int counter = 0;
  const auto in = scratch_dir() / ("stdin" + std::to_string(++counter));
  const auto err = scratch_dir() / ("stderr" + std::to_string(counter));
  // Written even for empty text, so that the command meets end of input at once instead of waiting
  // on the test runner's own standard input.
  write_file(in, stdin_text);
  Run r;
  // popen carries standard output only, so standard error goes to a file and is read afterwards.
  FILE* p = popen((command + " <" + quote(in.string()) + " 2>" + quote(err.string())).c_str(), "r");
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // pclose waits for the command to end, which means the error file is complete when it is read
  // below.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = read_file(err);
  return r;
}

// Every argument is quoted by itself, so spaces, parentheses and empty strings reach the tool as
// the single arguments the test listed.
Run release_tool(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  std::string cmd = quote(CORVELLA_RELEASE_TOOL);
  for (const auto& a : args) cmd += " " + quote(a);
  return run(cmd, stdin_text);
}

// minisign's exit code is the verdict. A missing minisign would give false too, so the negative
// checks mean something only behind the fixture's skip.
bool minisign_accepts(const fs::path& pub, const fs::path& file, const fs::path& sig) {
  return run("minisign -V -q -p " + quote(pub.string()) + " -m " + quote(file.string()) + " -x " + quote(sig.string()))
             .status == 0;
}

// An encrypted key: minisign reads the password twice from standard input.
MinisignKey encrypted_keygen(const std::string& name, const std::string& password) {
  MinisignKey k{scratch_dir() / (name + ".pub"), scratch_dir() / (name + ".sec"), {}};
  const auto r = run("minisign -G -f -p " + quote(k.pub.string()) + " -s " + quote(k.sec.string()),
                     password + "\n" + password + "\n");
  // Throwing stops the calling test at once; otherwise it would go on with a key file that does
  // not exist.
  if (r.status != 0) throw std::runtime_error("minisign -G failed: " + r.err);
  // Filled in last because the public key file exists only after minisign has run.
  k.pub_b64 = b64(read_file(k.pub));
  return k;
}

// minisign's scrypt settings (1 GiB) make each use of an encrypted key take many
// seconds, so only the tool's test makes one, and decrypts it twice.
const MinisignKey& locked_key() {
  // The static local makes the key on the first call and keeps it for the whole process. If
  // generation throws, the variable stays uninitialized and the next call tries again. The
  // password must match the one written to pw.txt in the refusal test.
  static const MinisignKey key = encrypted_keygen("locked", "correct horse");
  return key;
}

// Package stand-ins: only the first bytes decide their kind.
fs::path package(const std::string& name, std::string_view head, std::size_t size = 4096) {
  const auto p = scratch_dir() / name;
  std::string data(head);
  // Filler depends on the absolute position, from a to w: after the head "MZ" the first filler
  // byte has index 2 and is c. A head longer than size is kept whole.
  for (std::size_t i = data.size(); i < size; ++i) data += static_cast<char>('a' + i % 23);
  write_file(p, data);
  return p;
}

// Decodes the base64 on the second line, flips the lowest bit of byte `at` and encodes the result
// again. The text stays well formed, so the reader gets as far as the damaged field instead of
// failing on the base64. The text needs a newline after its second line, and `at` must lie inside
// the decoded data.
std::string flip_line2_byte(const std::string& file_text, std::size_t at) {
  const auto nl = file_text.find('\n');
  const auto end = file_text.find('\n', nl + 1);
  std::string bin = unb64(file_text.substr(nl + 1, end - nl - 1));
  bin[at] = static_cast<char>(bin[at] ^ 0x01);
  return file_text.substr(0, nl + 1) + b64(bin) + file_text.substr(end);
}

class ReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. gtest then leaves out the test body, but a
    // derived SetUp carries on unless it checks IsSkipped().
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  }
};

TEST_F(ReleaseTest, ReadsMinisignSecretKeysAndRefusesBadOnes) {
  const auto plain = minisign_keygen("plain");
  struct Case {
    const char* what;
    const MinisignKey* key;
    std::optional<std::string> password;
  };
  for (const Case& c : {Case{"unencrypted, no password", &plain, std::nullopt},
                        Case{"unencrypted ignores a password", &plain, "whatever"}}) {
    auto key = read_secret_key(read_file(c.key->sec), c.password);
    ASSERT_TRUE(key) << c.what << ": " << key.error().message;
    // Equality with minisign's own .pub file covers the comment line as well as the key.
    EXPECT_EQ(public_key_text(*key), read_file(c.key->pub)) << c.what;
  }

  const std::string plain_text = read_file(plain.sec);
  struct Bad {
    const char* what;
    std::string text;
    std::optional<std::string> password;
    std::string message;
  };
  // Offsets count into the decoded key: 54 bytes of header, 8 of key number, 64 of key with the
  // public half second, then the checksum. So 54 + 8 + 40 = 102 is the ninth byte of the public
  // half, 54 + 72 + 3 = 129 the fourth of the checksum, and 1 the second of the algorithm mark.
  for (const Bad& b : std::vector<Bad>{
           {"public half damaged", flip_line2_byte(plain_text, 54 + 8 + 40), std::nullopt,
            "the secret key's public half does not match its seed: damaged key"},
           {"checksum damaged", flip_line2_byte(plain_text, 54 + 72 + 3), std::nullopt,
            "the secret key's checksum does not match: damaged key"},
           {"other algorithm", flip_line2_byte(plain_text, 1), std::nullopt,
            "unsupported secret key algorithm (only Ed25519 minisign keys)"},
           {"public key file", read_file(plain.pub), std::nullopt, std::string(kBadSecretKey)},
           {"one line", plain_text.substr(0, plain_text.find('\n') + 1), std::nullopt, std::string(kBadSecretKey)},
           {"empty", "", std::nullopt, std::string(kBadSecretKey)},
       }) {
    auto key = read_secret_key(b.text, b.password);
    ASSERT_FALSE(key) << b.what;
    EXPECT_EQ(key.error().message, b.message) << b.what;
  }
}

TEST_F(ReleaseTest, SignaturesVerifyWithTheShellAndWithMinisign) {
  const auto k = minisign_keygen("signer");
  const auto other = minisign_keygen("other");
  auto key = read_secret_key(read_file(k.sec), std::nullopt);
  ASSERT_TRUE(key);

  // An empty file, and 3145728 + 5 bytes, which is no multiple of a power-of-two buffer, so a
  // reader working in such blocks ends on a partial one.
  for (const std::size_t size : {std::size_t{0}, std::size_t{3 << 20} + 5}) {
    // A prehashed signature covers a BLAKE2b digest of the file, a legacy one the file's bytes
    // themselves. Both forms have to pass both verifiers.
    for (const bool prehashed : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (prehashed ? " prehashed" : " legacy"));
      const auto file = package("signed.bin", "", size);
      // The fixed timestamp makes the trusted comment predictable, so it can be compared exactly
      // below, tabs included.
      auto sig = sign_file(*key, file, prehashed, default_trusted_comment(1700000000, "signed.bin", prehashed));
      ASSERT_TRUE(sig) << sig.error().message;
      const auto sig_path = scratch_dir() / "signed.bin.minisig";
      write_file(sig_path, *sig);

      auto parsed = update::parse_signature(*sig);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->prehashed(), prehashed);
      EXPECT_EQ(parsed->trusted_comment,
                std::string("timestamp:1700000000\tfile:signed.bin") + (prehashed ? "\thashed" : ""));
      EXPECT_TRUE(update::verify_update_signature_file(file, b64(*sig), k.pub_b64));
      EXPECT_TRUE(minisign_accepts(k.pub, file, sig_path));

      EXPECT_EQ(update::verify_update_signature_file(file, b64(*sig), other.pub_b64).error().message,
                update::kDifferentKey);
      // This spoils the file, so it comes after the checks that must succeed. The key is still
      // right and only the content is wrong, which has to give another error than the foreign key
      // above. The next pass writes signed.bin afresh.
      write_file(file, read_file(file) + "x");
      EXPECT_EQ(update::verify_update_signature_file(file, b64(*sig), k.pub_b64).error().message,
                update::kVerificationFailed);
      EXPECT_FALSE(minisign_accepts(k.pub, file, sig_path));
    }
  }
  // The signature format is made of lines, so a line break in the trusted comment would shift what
  // follows it. sign_file has to return an error instead, as it does for a file that is not there.
  EXPECT_FALSE(sign_file(*key, package("x.bin", "x"), true, "two\nlines"));
  EXPECT_FALSE(sign_file(*key, scratch_dir() / "missing.bin", true, "tc"));
}

TEST(ReleaseKeys, ThePublicKeyCommentNamesTheKeyNumberAsMinisignDoes) {
  // minisign writes the little-endian key number in hex without leading zeros: a key
  // whose number starts with a zero digit (one in sixteen) has a 15-digit name.
  struct Case {
    std::array<std::uint8_t, 8> key_id;
    const char* name;
  };
  // The bytes are read from last to first: the first row becomes 0A5FA91A9D7F2D1C and drops its
  // leading zero digit. In the third row seven zero bytes and the zero digit of 01 go, leaving 1.
  const Case cases[] = {
      {{0x1C, 0x2D, 0x7F, 0x9D, 0x1A, 0xA9, 0x5F, 0x0A}, "A5FA91A9D7F2D1C"},
      {{0x1C, 0x2D, 0x7F, 0x9D, 0x1A, 0xA9, 0x5F, 0xBA}, "BA5FA91A9D7F2D1C"},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1"},
  };
  for (const auto& c : cases) {
    // Only the key number is set, because the comparison stops at the end of the comment line,
    // before the key itself.
    SecretKey key;
    key.key_id = c.key_id;
    const std::string text = public_key_text(key);
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string("untrusted comment: minisign public key ") + c.name)
        << c.name;
  }
}

TEST(ReleaseTargets, KindsAndKeys) {
  struct Case {
    const char* name;
    std::string head;
    std::vector<std::string> targets;  // empty: needs --target
  };
  // The length is given because the literal contains a zero byte, which would otherwise end the
  // string. It is split because a hex escape swallows every hex digit after it, and both the E of
  // ELF and the A of AI are hex digits. The pieces hold 1 + 7 + 3 = 11 bytes.
  std::string appimage(
      "\x7f"
      "ELF\x02\x01\x01\x00"
      "AI\x02",
      11);
  // The setup program and the AppImage get the plain platform key besides the key of their kind;
  // the MSI and the .deb get only the latter, so an .exe and an .msi can share a release. The two
  // ELF rows differ in the bytes after the first eight: AI and 2 mark the AppImage.
  for (const Case& c : std::vector<Case>{
           {"Corvella_1.3.0_x64-setup.exe", "MZ", {"windows-x86_64-nsis", "windows-x86_64"}},
           {"Corvella_1.3.0_x64.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), {"windows-x86_64-msi"}},
           {"corvella-desktop_1.3.0_amd64.deb", "!<arch>\ndebian-binary   ", {"linux-x86_64-deb"}},
           {"Corvella-x86_64.AppImage", appimage, {"linux-x86_64-appimage", "linux-x86_64"}},
           {"plain-elf",
            std::string("\x7f"
                        "ELF\x02\x01\x01\x00\x00\x00",
                        10),
            {}},
           {"archive.zip", "PK\x03\x04", {}},
           {"short", "M", {}},
       }) {
    // Twenty filler bytes follow each head. For the head "M" the next byte is b, so the file does
    // not become an MZ program by accident.
    auto t = default_targets(package(c.name, c.head, c.head.size() + 20));
    if (c.targets.empty()) {
      ASSERT_FALSE(t) << c.name;
      EXPECT_NE(t.error().message.find("--target KEY=FILE"), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(t) << c.name << ": " << t.error().message;
      EXPECT_EQ(*t, c.targets) << c.name;
    }
  }
  for (std::string_view good : {"windows-x86_64", "windows-x86_64-nsis", "linux-aarch64-appimage"})
    EXPECT_TRUE(valid_target_key(good)) << good;
  // A key has two or three non-empty lower-case parts joined by hyphens. The rows break this with
  // one part, none, an empty middle, a capital, a trailing hyphen, four parts, a space and a
  // trailing newline.
  for (std::string_view bad : {"windows", "", "windows--nsis", "Windows-x86_64", "windows-x86_64-", "a-b-c-d",
                               "windows-x86 64", "windows-x86_64-nsis\n"})
    EXPECT_FALSE(valid_target_key(bad)) << bad;
}

// The whole tool as a release engineer runs it.
class ReleaseToolTest : public ReleaseTest {
 protected:
  void SetUp() override {
    ReleaseTest::SetUp();
    // The base SetUp has only marked the test as skipped; without this return, key generation
    // would try to run a missing minisign.
    if (IsSkipped()) return;
    key_ = minisign_keygen("tool");
    exe_ = package("Corvella_1.3.0_x64-setup.exe", "MZ", 200000);
    msi_ = package("Corvella_1.3.0_x64.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    // Spaces and parentheses in the name test both the shell quoting and the percent-encoding of
    // the URL. A ZIP has no default target, so it has to be passed with --target.
    zip_ = package("Corvella 1.3.0 (portable).zip", "PK\x03\x04");
  }
  // The order is part of the contract: tests replace values by index, with 1 the version, 3 the
  // base URL, 5 the secret key and 7 the public key. Anything added has to go behind these.
  std::vector<std::string> base_args(const fs::path& out) const {
    return {"--version",    "1.3.0",           "--base-url", "https://releases.corvella.app/v1.3.0",
            "--secret-key", key_.sec.string(), "--pubkey",   key_.pub_b64,
            "--out",        out.string()};
  }
  MinisignKey key_;
  fs::path exe_, msi_, zip_;
};

TEST_F(ReleaseToolTest, WritesAManifestTheUpdaterReadsWithSignaturesEveryVerifierAccepts) {
  const auto out = scratch_dir() / "release-ok";
  const auto notes = scratch_dir() / "notes.md";
  write_file(notes, "Faster start-up.\n\"Quoted\" – and ünïcode.\n");
  // Both passes write to the same directory, so the second also shows that an existing release can
  // be written over.
  for (const bool from_stdin : {false, true}) {
    SCOPED_TRACE(from_stdin ? "secret key on standard input" : "secret key file");
    auto args = base_args(out);
    // Index 5 is the value of --secret-key; with - the tool takes the key text from standard
    // input.
    if (from_stdin) args[5] = "-";
    args.insert(args.end(), {"--notes-file", notes.string(), "--pub-date", "2026-12-13T18:30:00Z", "--target",
                             "windows-x86_64-zip=" + zip_.string(), exe_.string(), msi_.string()});
    const auto r = release_tool(args, from_stdin ? read_file(key_.sec) : "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + (out / "latest.json").string()), std::string::npos) << r.out;

    const std::string text = read_file(out / "latest.json");
    auto doc = support::json::parse(text);
    ASSERT_TRUE(doc) << text;
    std::vector<std::string> top;
    for (const auto& m : *doc->as_object()) top.push_back(m.name);
    // Compared as a list, so the order of the members in the file counts as well as their names.
    EXPECT_EQ(top, (std::vector<std::string>{"version", "notes", "pub_date", "platforms"}));
    // The quotes, line breaks and non-ASCII letters must survive JSON escaping unchanged, down to
    // the final newline.
    EXPECT_EQ(*doc->find("notes")->as_string(), read_file(notes));
    EXPECT_EQ(*doc->find("pub_date")->as_string(), "2026-12-13T18:30:00Z");

    auto manifest = update::read_release_manifest(*doc);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), "1.3.0");
    // Three packages give four entries, because the setup program is listed under its own kind and
    // under the plain platform key.
    const std::map<std::string, std::string> expected_files = {{"windows-x86_64", exe_.filename()},
                                                               {"windows-x86_64-nsis", exe_.filename()},
                                                               {"windows-x86_64-msi", msi_.filename()},
                                                               {"windows-x86_64-zip", zip_.filename()}};
    ASSERT_TRUE(manifest->platforms);
    ASSERT_EQ(manifest->platforms->size(), expected_files.size());
    for (const auto& [target, file] : expected_files) {
      SCOPED_TRACE(target);
      const auto it = manifest->platforms->find(target);
      ASSERT_NE(it, manifest->platforms->end());
      const auto& entry = it->second;
      // Only the URL is percent-encoded, with %20 for a space and %28 and %29 for the parentheses;
      // the file on disk keeps its name.
      EXPECT_EQ(entry.url, target == "windows-x86_64-zip"
                               ? "https://releases.corvella.app/v1.3.0/Corvella%201.3.0%20%28portable%29.zip"
                               : "https://releases.corvella.app/v1.3.0/" + file);
      // What is served is what was built, and all three verifiers accept it.
      EXPECT_EQ(read_file(out / file), read_file(scratch_dir() / file));
      // The manifest carries the whole .sig file as base64, comments included, not just the
      // signature bytes.
      EXPECT_EQ(unb64(entry.signature), read_file(out / (file + ".sig")));
      EXPECT_TRUE(update::verify_update_signature_file(out / file, entry.signature, key_.pub_b64));
      // The key and the signature are base64, which has no character special to the shell, so only
      // the paths are quoted.
      EXPECT_EQ(run(quote(CORVELLA_VERIFY_TOOL) + " --pubkey " + key_.pub_b64 + " --signature " + entry.signature +
                    " " + quote((out / file).string()))
                    .status,
                0);
      EXPECT_TRUE(minisign_accepts(key_.pub, out / file, out / (file + ".sig")));
      EXPECT_TRUE(update::parse_signature(unb64(entry.signature))->prehashed());
    }
  }
  // After a successful run no half-written file may be left beside the published ones.
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

TEST_F(ReleaseToolTest, LegacySignaturesAndDefaultDate) {
  const auto out = scratch_dir() / "release-legacy";
  auto args = base_args(out);
  args.insert(args.end(), {"--legacy", "--notes", "n", msi_.string()});
  const auto r = release_tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = support::json::parse(read_file(out / "latest.json"));
  ASSERT_TRUE(doc);
  // Without --pub-date the tool picks the date itself, so the test can check its form but not its
  // value.
  EXPECT_TRUE(support::parse_rfc3339(*doc->find("pub_date")->as_string()));
  const auto manifest = update::read_release_manifest(*doc);
  ASSERT_TRUE(manifest);
  const auto& sig = manifest->platforms->at("windows-x86_64-msi").signature;
  // Apart from --legacy nothing here asks for the old form; the test above shows that signatures
  // are prehashed without it.
  EXPECT_FALSE(update::parse_signature(unb64(sig))->prehashed());
  EXPECT_TRUE(update::verify_update_signature_file(out / msi_.filename(), sig, key_.pub_b64));
}

TEST_F(ReleaseToolTest, RefusesAndLeavesThePublishedManifestAlone) {
  const auto other = minisign_keygen("stranger");
  // Encrypted keys are tried here only, through the tool: with the right password
  // the signature verifies against the key's own public half.
  const auto& locked = locked_key();
  const auto pw = scratch_dir() / "pw.txt";
  // The line break is not part of the password: the key was made without one, and the row using
  // this file expects success.
  write_file(pw, "correct horse\n");
  const auto wrong_pw = scratch_dir() / "wrong-pw.txt";
  write_file(wrong_pw, "correct horse!\n");
  // A key inside a Git work tree.
  const auto repo = scratch_dir() / "repo";
  // An empty .git directory is enough to mark a work tree. The key lies in a subdirectory, so
  // looking only at the key's own folder would miss it.
  fs::create_directories(repo / ".git");
  fs::create_directories(repo / "keys");
  fs::copy_file(key_.sec, repo / "keys" / "release.sec", fs::copy_options::overwrite_existing);

  const auto out = scratch_dir() / "release-refused";
  fs::create_directories(out);
  const std::string published = "{\"version\":\"1.2.0\"}\n";

  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> replace;  // (index in base args, value)
    std::vector<std::string> extra;
    // 2 is for a command line the tool cannot make sense of, 1 for a readable request that it
    // refuses or cannot fulfil.
    int status;
    std::string message;  // part of standard error
  };
  const std::string exe = exe_.string();
  // The second row turns --pubkey and its value into --notes and a text, which leaves the tool
  // with its compiled-in key. The row with status 0 has an empty message, which is found in any
  // text. In "one key, two packages" the .exe gets windows-x86_64 by default while --target gives
  // the same key to the .msi.
  for (const Case& c : std::vector<Case>{
           {"signed with a key the shell does not trust",
            {{7, other.pub_b64}},
            {exe},
            1,
            "refusing to write the manifest: " + exe_.filename().string() +
                " (windows-x86_64-nsis): The signature was created with a different key than the one provided"},
           {"the compiled-in key is not the test key",
            {{6, "--notes"}, {7, "signed with a test key"}},
            {exe},
            1,
            "The signature was created with a different key than the one provided"},
           {"encrypted key, right password",
            {{5, locked.sec.string()}, {7, locked.pub_b64}},
            {"--password-file", pw.string(), exe},
            0,
            ""},
           {"encrypted key, wrong password",
            {{5, locked.sec.string()}, {7, locked.pub_b64}},
            {"--password-file", wrong_pw.string(), exe},
            1,
            std::string(kWrongPassword)},
           {"encrypted key, no password",
            {{5, locked.sec.string()}, {7, locked.pub_b64}},
            {exe},
            1,
            std::string(kEncryptedKeyNeedsPassword)},
           {"key in a work tree",
            {{5, (repo / "keys" / "release.sec").string()}},
            {exe},
            1,
            "refusing a secret key inside a Git work tree"},
           {"plain HTTP", {{3, "http://releases.corvella.app/"}}, {exe}, 1, "must be an https URL"},
           {"leading v", {{1, "v1.3.0"}}, {exe}, 1, "v1.3.0"},
           {"bad date", {}, {"--pub-date", "2026-12-13 18:30", exe}, 1, "2026-12-13 18:30"},
           {"unknown kind", {}, {zip_.string()}, 1, "--target KEY=FILE"},
           {"missing package", {}, {(scratch_dir() / "nope.exe").string()}, 1, "not a file"},
           {"one key, two packages",
            {},
            {"--target", "windows-x86_64=" + msi_.string(), exe},
            1,
            "target key windows-x86_64 is given for both"},
           {"bad key", {}, {"--target", "Windows=" + msi_.string()}, 1, "not a target key: `Windows`"},
           {"no package", {}, {}, 2, "no package given"},
           {"unknown option", {}, {"--sign-with-repo-key", exe}, 2, "unknown option"},
           {"option twice", {}, {"--version", "1.4.0", exe}, 2, "--version given twice"},
           {"target without file", {}, {"--target", "windows-x86_64="}, 2, "--target needs"},
           {"both notes", {}, {"--notes", "a", "--notes-file", "b", exe}, 2, "not both"},
       }) {
    SCOPED_TRACE(c.what);
    // Written anew for every row because the successful one replaces it; otherwise the rows after
    // that would be compared with its output.
    write_file(out / "latest.json", published);
    auto args = base_args(out);
    for (const auto& [i, v] : c.replace) args[i] = v;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = release_tool(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status != 0) {
      // Byte equality shows that the refused run neither truncated nor rewrote the earlier
      // manifest.
      EXPECT_EQ(read_file(out / "latest.json"), published);
      for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
      }
    }
  }
  // No arguments at all is a usage mistake like the other rows with status 2, while --help is a
  // request that succeeds.
  EXPECT_EQ(release_tool({}).status, 2);
  EXPECT_EQ(release_tool({"--help"}).status, 0);
}

}  // namespace
}  // namespace corvella::release
