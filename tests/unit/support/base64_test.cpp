#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64, RoundTripsRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().message;
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256 + 2; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i * 7));
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(*back, bytes);
  }
}

// Which input gets which message: the first fault in reading order, except
// that a stray last byte of a 4n+1 text is named first.
TEST(Base64, RejectsWithExactMessages) {
  const std::pair<const char*, const char*> cases[] = {
      // bytes outside the alphabet
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"!m9vYmFy\n", "Invalid symbol 10, offset 8."},  // trailing byte named before the earlier one
      {"!m9vYmFy\n\n", "Invalid symbol 33, offset 0."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // URL-safe alphabet is not accepted
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
      // "=" where no padding may stand
      {"Zg==Zm8=", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"=", "Invalid symbol 61, offset 0."},
      {"Zm8=Zm9v", "Invalid symbol 61, offset 3."},
      {"Zg=a", "Invalid symbol 61, offset 2."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      // a last group of one symbol
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // missing or excess padding
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // bits past the last whole byte
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZh==", "Invalid last symbol 104, offset 5."},
  };
  for (const auto& [input, message] : cases) {
    auto r = base64_decode(input);
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().message, message) << input;
  }
}

}  // namespace
}  // namespace corvella::support
