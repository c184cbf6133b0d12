/*
 * Checks update signatures in the minisign format, where both the signature file and the public
 * key file arrive wrapped in Base64. One group signs a package with the minisign tool, then edits
 * single lines or payload bytes and expects a specific error; it is skipped when the tool is not
 * installed. The other group makes keys and signatures in process, compares the legacy check with
 * libsodium, and feeds data to SignatureCheck in uneven pieces through prepare, update and finish.
 * The edits rely on unwrapping, changing and rewrapping the text, so the outer encoding stays
 * valid and the fault lies inside.
 */
#include "update/signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <random>
#include <vector>

#include "test_keys.hpp"

namespace corvella::update {
namespace {
using namespace testing;
namespace fs = std::filesystem;

// Returns a view, not a copy, so the text must outlive the span.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Splits on LF and keeps any CR. Empty lines in the middle are kept, but a final LF adds no extra
// entry: `a\n\nb\n` gives `a`, an empty line and `b`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    out.push_back(text.substr(start, lf - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The last line gets an ending too, so joining the result of lines_of restores a text that ended
// in LF.
std::string join_lines(const std::vector<std::string>& lines, std::string_view eol = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + std::string(eol);
  return out;
}

// Rewrites one line of a Base64-wrapped minisign file.
std::string with_line(const std::string& file_b64, size_t index, const std::function<std::string(std::string)>& edit) {
  auto lines = lines_of(unb64(file_b64));
  lines.at(index) = edit(lines.at(index));
  return b64(join_lines(lines));
}

// Rewrites bytes inside the Base64 payload of one line.
std::string with_payload(const std::string& file_b64, size_t index, const std::function<void(std::string&)>& edit) {
  // There are two layers of Base64: with_line removes the one around the file, and this lambda
  // removes the one around the line. Both are put back, so an edit that changes the payload length
  // still gives valid Base64.
  return with_line(file_b64, index, [&](std::string line) {
    std::string bin = unb64(line);
    edit(bin);
    return b64(bin);
  });
}

// Keys, package and signatures are made once for the suite and shared through static members.
// Tests must edit copies, since a change to a shared value would leak into later tests.
class MinisignFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tool the static members stay empty. SetUp then skips each test before its body
    // can use them.
    if (!have_minisign()) return;
    key_ = minisign_keygen("main");
    other_ = minisign_keygen("other");
    package_ = scratch_dir() / "package.exe";
    std::string data(300000, '\0');
    // A fixed seed gives the same package bytes on every run. The file must be written before
    // signing, because minisign_sign takes its path.
    std::mt19937 rng(7);
    for (auto& c : data) c = static_cast<char>(rng());
    write_file(package_, data);
    data_ = data;
    legacy_ = minisign_sign(key_, package_, true);
    prehashed_ = minisign_sign(key_, package_, false);
    other_sig_ = minisign_sign(other_, package_, false);
  }
  void SetUp() override {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  }

  static Result<void> verify(std::string_view data, const std::string& sig, const std::string& pub) {
    return verify_update_signature(bytes_of(data), sig, pub);
  }

  static inline MinisignKey key_, other_;
  static inline fs::path package_;
  static inline std::string data_, legacy_, prehashed_, other_sig_;
};

TEST_F(MinisignFiles, LegacyAndPrehashedSignaturesOfTheSameFileVerify) {
  // Both signature kinds must pass through both entry points, the one over bytes in memory and the
  // one that reads the file.
  for (const auto* sig : {&legacy_, &prehashed_}) {
    EXPECT_TRUE(verify(data_, *sig, key_.pub_b64).has_value());
    EXPECT_TRUE(verify_update_signature_file(package_, *sig, key_.pub_b64).has_value());
  }
}

TEST_F(MinisignFiles, EmptyPackageIsVerifiedOverZeroBytes) {
  const fs::path empty = scratch_dir() / "empty";
  write_file(empty, "");
  for (bool legacy : {true, false}) {
    const auto sig = minisign_sign(key_, empty, legacy);
    EXPECT_TRUE(verify("", sig, key_.pub_b64).has_value());
    EXPECT_EQ(verify("x", sig, key_.pub_b64).error().message, kVerificationFailed);
  }
}

TEST_F(MinisignFiles, TamperedPackageFails) {
  for (const auto* sig : {&legacy_, &prehashed_}) {
    // Flips one bit at the start, middle and end, offsets 0, 150000 and 299999, so a check that
    // skipped the first or last part of the data would be caught.
    for (size_t at : {size_t{0}, data_.size() / 2, data_.size() - 1}) {
      std::string bad = data_;
      bad[at] ^= 0x01;
      EXPECT_EQ(verify(bad, *sig, key_.pub_b64).error().message, kVerificationFailed) << at;
    }
    EXPECT_EQ(verify(data_ + "x", *sig, key_.pub_b64).error().message, kVerificationFailed);
    EXPECT_EQ(verify(data_.substr(1), *sig, key_.pub_b64).error().message, kVerificationFailed);
  }
}

TEST_F(MinisignFiles, TamperedTrustedCommentFailsTheGlobalSignature) {
  for (const auto* sig : {&legacy_, &prehashed_}) {
    const auto bad = with_line(*sig, 2, [](std::string l) { return l + "!"; });
    EXPECT_EQ(verify(data_, bad, key_.pub_b64).error().message, kVerificationFailed);
    const auto bad_global = with_payload(*sig, 3, [](std::string& b) { b[5] ^= 1; });
    EXPECT_EQ(verify(data_, bad_global, key_.pub_b64).error().message, kVerificationFailed);
  }
}

TEST_F(MinisignFiles, AnotherKeyFailsOnTheKeyIdentifierFirst) {
  EXPECT_EQ(verify(data_, other_sig_, key_.pub_b64).error().message, kDifferentKey);
  // Even when the data is tampered too: the identifier is checked before Ed25519.
  EXPECT_EQ(verify("tampered", other_sig_, key_.pub_b64).error().message, kDifferentKey);
  // The other key under our identifier reaches the Ed25519 check and fails it.
  const auto forged_pub = with_payload(other_.pub_b64, 1, [&](std::string& b) {
    const std::string ours = unb64(lines_of(unb64(key_.pub_b64))[1]);
    b.replace(2, 8, ours.substr(2, 8));
  });
  EXPECT_EQ(verify(data_, prehashed_, forged_pub).error().message, kVerificationFailed);
}

TEST_F(MinisignFiles, AlgorithmBytes) {
  // The key's own algorithm bytes are not compared with the signature's.
  const auto key_ED = with_payload(key_.pub_b64, 1, [](std::string& b) { b[1] = 'D'; });
  EXPECT_TRUE(verify(data_, legacy_, key_ED).has_value());
  const auto key_Ex = with_payload(key_.pub_b64, 1, [](std::string& b) { b[1] = 'x'; });
  EXPECT_EQ(verify(data_, legacy_, key_Ex).error().message, kUnsupportedAlgorithm);
  const auto sig_xd = with_payload(prehashed_, 1, [](std::string& b) { b[0] = 'e'; });
  EXPECT_EQ(verify(data_, sig_xd, key_.pub_b64).error().message, kUnsupportedAlgorithm);
  // Switching the signature between legacy and prehashed breaks it.
  const auto flipped = with_payload(prehashed_, 1, [](std::string& b) { b[1] = 'd'; });
  EXPECT_EQ(verify(data_, flipped, key_.pub_b64).error().message, kVerificationFailed);
}

TEST_F(MinisignFiles, StructureFaultsAreEncodingErrors) {
  const auto sig_lines = lines_of(unb64(prehashed_));
  const auto key_lines = lines_of(unb64(key_.pub_b64));
  struct Case {
    const char* what;
    std::string sig;
    std::string pub;
  };
  const std::vector<Case> cases = {
      {"signature without line 4", b64(join_lines({sig_lines[0], sig_lines[1], sig_lines[2]})), key_.pub_b64},
      {"signature of one line", b64(sig_lines[0]), key_.pub_b64},
      {"lines 2 and 4 swapped", b64(join_lines({sig_lines[0], sig_lines[3], sig_lines[2], sig_lines[1]})),
       key_.pub_b64},
      {"lines 3 and 4 swapped", b64(join_lines({sig_lines[0], sig_lines[1], sig_lines[3], sig_lines[2]})),
       key_.pub_b64},
      {"line 2 truncated", with_line(prehashed_, 1, [](std::string l) { return l.substr(0, 96); }), key_.pub_b64},
      {"line 2 with a space", with_line(prehashed_, 1, [](std::string l) { return " " + l; }), key_.pub_b64},
      {"line 2 payload 73 bytes", with_payload(prehashed_, 1, [](std::string& b) { b.pop_back(); }), key_.pub_b64},
      {"line 3 without its prefix", with_line(prehashed_, 2, [](std::string l) { return l.substr(1); }), key_.pub_b64},
      {"line 3 of 16 characters", with_line(prehashed_, 2, [](std::string) { return "trusted comment:"; }),
       key_.pub_b64},
      {"line 4 payload 63 bytes", with_payload(prehashed_, 3, [](std::string& b) { b.pop_back(); }), key_.pub_b64},
      {"public key of one line", prehashed_, b64(key_lines[0] + "\n")},
      {"public key payload 41 bytes", prehashed_, with_payload(key_.pub_b64, 1, [](std::string& b) { b.pop_back(); })},
      {"public key lines swapped", prehashed_, b64(join_lines({key_lines[1], key_lines[0]}))},
  };
  for (const auto& c : cases) {
    auto r = verify(data_, c.sig, c.pub);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message, kInvalidEncoding) << c.what;
  }
  // An empty trusted comment ("trusted comment: " exactly) is well-formed.
  const auto empty_comment = with_line(prehashed_, 2, [](std::string) { return "trusted comment: "; });
  // Getting a verification failure instead of an encoding error proves that the empty comment was
  // parsed. It fails because the signed comment was a different one.
  EXPECT_EQ(verify(data_, empty_comment, key_.pub_b64).error().message, kVerificationFailed);
}

TEST_F(MinisignFiles, CrlfFilesVerify) {
  const auto crlf_sig = b64(join_lines(lines_of(unb64(legacy_)), "\r\n"));
  const auto crlf_key = b64(join_lines(lines_of(unb64(key_.pub_b64)), "\r\n"));
  EXPECT_TRUE(verify(data_, crlf_sig, crlf_key).has_value());
  // Only a CR right before the LF goes; one inside the trusted comment is signed text.
  const auto cr_in_comment = with_line(legacy_, 2, [](std::string l) { return l + "\r\r"; });
  EXPECT_EQ(verify(data_, b64(unb64(cr_in_comment)), key_.pub_b64).error().message, kVerificationFailed);
}

TEST_F(MinisignFiles, Base64AndUtf8FaultsOfTheOuterTexts) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so this text passes the Base64 step and fails
  // the one after it.
  const std::string not_utf8 = b64("\xff\xfe untrusted comment\n");
  const std::string expected_utf8 =
      "The signature " + not_utf8 + " could not be decoded, please check if it is a valid base64 string.";
  struct Case {
    std::string sig, pub, message_prefix;
  };
  // 33 and 82 are the character codes of `!` and `R`. `R` has the Base64 value 17, binary 010001;
  // a final group of one byte uses just its top two bits, and the leftover 0001 must be zero. A
  // length of 5 leaves a single symbol over, which cannot encode a byte.
  const std::vector<Case> cases = {
      {prehashed_, "!!!!", "Invalid symbol 33, offset 0."},
      {"!!!!", key_.pub_b64, "Invalid symbol 33, offset 0."},
      {prehashed_, "QUJDR", "Invalid input length: 5"},
      {prehashed_, "QQ", "Invalid padding"},
      {prehashed_, "QR==", "Invalid last symbol 82, offset 1."},
      {not_utf8, key_.pub_b64, expected_utf8},
      {prehashed_, not_utf8, expected_utf8},
      // The key is decoded before the signature.
      {"!!!!", "QQ", "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto r = verify(data_, c.sig, c.pub);
    ASSERT_FALSE(r.has_value()) << c.message_prefix;
    EXPECT_TRUE(r.error().message.starts_with(c.message_prefix)) << r.error().message;
    if (c.message_prefix == expected_utf8) {
      // The fixed text must be followed by further detail, so only the prefix and a minimum extra
      // length are checked. The other messages must match exactly.
      EXPECT_GT(r.error().message.size(), expected_utf8.size() + 10);
    } else {
      EXPECT_EQ(r.error().message, c.message_prefix);
    }
  }
}

// The streamed legacy check must agree with libsodium's one-shot check,
// including on mutated signatures and messages.
TEST(SignatureCheck, StreamedLegacyCheckAgreesWithLibsodium) {
  // sodium_init returns 0 the first time and 1 if the library was already set up; only a negative
  // value is a failure.
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(42);
  int accepted = 0;
  for (int round = 0; round < 300; ++round) {
    const RawKey key = raw_keygen();
    // Lengths run from 0 to 1999, so an empty message can occur.
    std::string msg(rng() % 2000, '\0');
    for (auto& c : msg) c = static_cast<char>(rng());
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                         key.sk.data());
    // The five cases take turns, 60 rounds each. Case 0 leaves the input intact, so 300 / 5 = 60
    // is the least number of acceptances expected at the end.
    switch (round % 5) {
      case 0: break;
      case 1: sig[rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;       // R
      case 2: sig[32 + rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;  // S
      case 3:
        // An empty message has no byte to flip, and a remainder by zero is undefined, so it is
        // replaced with one character to keep it a mutation.
        if (!msg.empty()) msg[rng() % msg.size()] ^= 0x10;
        else msg = "x";
        break;
      case 4: {  // S + L: same point, non-canonical scalar
        static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
        // Adds the group order L to S byte by byte, lowest byte first. S is below L, which is
        // slightly above 2^252, so the sum fits in 32 bytes and no carry is lost. The curve
        // equation would still hold, so only a check that S is below L can refuse this signature.
        unsigned carry = 0;
        for (int i = 0; i < 32; ++i) {
          const unsigned sum = sig[32 + i] + kL[i] + carry;
          sig[32 + i] = static_cast<std::uint8_t>(sum);
          carry = sum >> 8;
        }
        break;
      }
    }
    const bool sodium_ok = crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(msg.data()),
                                                       msg.size(), key.pk.data()) == 0;
    const auto ours = verify_update_signature(bytes_of(msg), b64(raw_signature_text(key, msg, false, "tc", sig)),
                                              b64(raw_pubkey_text(key)));
    // The two verdicts must match in both directions: accepting what libsodium refuses is as much
    // a failure as the reverse.
    EXPECT_EQ(ours.has_value(), sodium_ok) << "round " << round;
    accepted += sodium_ok;
  }
  EXPECT_GE(accepted, 60);  // every unmutated round verifies
}

TEST(SignatureCheck, ChunkingDoesNotMatter) {
  const RawKey key = raw_keygen();
  std::string data(100000, 'a');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  for (bool prehashed : {false, true}) {
    const auto sig = b64(raw_signature_text(key, data, prehashed));
    auto check = SignatureCheck::prepare(sig, b64(raw_pubkey_text(key)));
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->prehashed(), prehashed);
    // The old step moves the offset before the step grows, so pieces of 1, 4, 13, 40 and so on
    // start at 0, 1, 5 and 18 with no gap or overlap. substr shortens the last piece at the end of
    // the data.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
      check->update(bytes_of(std::string_view(data).substr(at, step)));
    }
    EXPECT_TRUE(check->finish().has_value());
  }
}

}  // namespace
}  // namespace corvella::update
