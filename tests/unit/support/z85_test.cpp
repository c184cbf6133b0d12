/*
 * Pins the Z85 encoder to a known vector, to its extreme words and to its length rule, then draws
 * eight invoke keys on eight threads at once to check their shape and that they differ.
 */
#include "support/z85.hpp"

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvella::support {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  // ZeroMQ RFC 32 test vector.
  const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  // The largest word, 4294967295, divided by 85^4 = 52200625 gives a leading digit of 82, which is
  // `%` in the alphabet below.
  const std::uint8_t edges[] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(z85_encode(edges), "00000%nSc0");
}

TEST(Z85, RefusesLengthsThatAreNotMultiplesOfFour) {
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_THROW(z85_encode(bytes), std::invalid_argument);
}

TEST(Z85, InvokeKeysAreTwentyZ85CharactersAndDiffer) {
  constexpr std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  std::vector<std::string> keys(8);
  // Each thread writes only its own preallocated element, so no lock is needed.
  for (std::size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&keys, i] { keys[i] = random_invoke_key(); });
  for (auto& t : threads) t.join();
  for (const auto& key : keys) {
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), keys.size());
}

}  // namespace
}  // namespace corvella::support
