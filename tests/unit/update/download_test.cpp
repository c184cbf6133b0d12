/*
 * Tests the parts of a download that need no connection: reading the announced length, wording a
 * failed status, and keeping the package in a folder of its own. The folder is created with a
 * random name and then handed to a package object, which removes it on destruction unless the
 * folder is released first.
 */
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_keys.hpp"

namespace corvella::update {
namespace {
namespace fs = std::filesystem;

TEST(ContentLength, OnlyPlainUnsignedDecimalsCount) {
  // One leading plus and leading zeros are accepted. Anything else that is not a digit makes the
  // whole value count as absent, and so does overflow: 18446744073709551615 is the largest 64-bit
  // value, and one more gives no length.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"4 2", std::nullopt},
      {"42abc", std::nullopt},
      {"++4", std::nullopt},
      {"4\x80", std::nullopt},
  };
  for (const auto& [header, expected] : cases) {
    // The view points into the table row, which outlives the call.
    const auto got = parse_content_length(header ? std::optional<std::string_view>(*header) : std::nullopt);
    EXPECT_EQ(got, expected) << header.value_or("<missing>");
  }
}

TEST(DownloadStatus, NamesTheCodeAndItsReason) {
  EXPECT_EQ(status_error_text(404), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(status_error_text(500), "Download request failed with status: 500 Internal Server Error");
  EXPECT_EQ(status_error_text(599), "Download request failed with status: 599 <unknown status code>");
}

TEST(PrivateFolder, IsFreshAndOwnerOnly) {
  const fs::path root = testing::scratch_dir();
  auto a = make_private_folder(root, "Corvella-1.3.0-download-");
  auto b = make_private_folder(root, "Corvella-1.3.0-download-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string name = a->filename().string();
  ASSERT_EQ(name.size(), std::string("Corvella-1.3.0-download-").size() + 6);
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char c : name.substr(name.size() - 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
#ifndef _WIN32  // Windows folders are guarded by ACLs (the profile's temp folder is per user), not mode bits
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  // Only the last folder is created; a missing parent is an error.
  EXPECT_FALSE(make_private_folder(root / "missing" / "deeper", "x-").has_value());
}

TEST(VerifiedPackage, OwnsItsFolderUntilReleased) {
  const fs::path root = testing::scratch_dir();
  fs::path kept;
  {
    auto folder = make_private_folder(root, "pkg-");
    ASSERT_TRUE(folder);
    testing::write_file(*folder / "package", "MZ-bytes");
    VerifiedPackage p(*folder, *folder / "package", 8);
    EXPECT_EQ(p.read_prefix(2).value(), (std::vector<std::byte>{std::byte{'M'}, std::byte{'Z'}}));
    EXPECT_EQ(p.read_all().value().size(), 8u);
    // After the move two objects know the folder, and both are destroyed at the end of this block.
    // It survives only if the moved-from one no longer owns it and release() has freed the other
    // from its duty.
    VerifiedPackage moved(std::move(p));
    EXPECT_TRUE(fs::exists(*folder));
    kept = moved.release();
  }
  EXPECT_TRUE(fs::exists(kept));
  {
    auto folder = make_private_folder(root, "pkg-");
    ASSERT_TRUE(folder);
    {
      // No package file was written here, and the folder must still go.
      VerifiedPackage p(*folder, *folder / "package", 0);
    }
    EXPECT_FALSE(fs::exists(*folder));
  }
}

}  // namespace
}  // namespace corvella::update
