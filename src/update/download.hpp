#pragma once
// Package download: streamed to a private file while its signature check runs
// alongside, so memory stays flat whatever the package size. The package is
// handed out only after the check has passed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/http.hpp"
#include "support/result.hpp"

namespace corvella::update {

// No release package comes near this; it stops an endless body long before
// the disk fills up.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{4} << 30;  // 4 GiB

struct DownloadRequest {
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  std::string pubkey;     // Base64 of the minisign public-key file
  support::http::Headers headers;
  support::http::ClientSettings client;
  std::string folder_prefix = "corvella";  // application name + "-" + version
};

struct DownloadLimits {
  std::uint64_t max_bytes = kMaxPackageBytes;
  std::filesystem::path temp_root;  // empty: the system's temporary folder
};

// Called for each received chunk before it is kept: (chunk length, announced length).
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
// Called once after the last chunk, before the signature check.
using FinishCallback = std::function<void()>;

// A verified package on disk, in a fresh 0700 folder that this handle owns:
// the folder goes when the handle goes, unless `release` hands it over.
class VerifiedPackage {
 public:
  VerifiedPackage(std::filesystem::path folder, std::filesystem::path file, std::uint64_t size);
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&& other) noexcept;
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;
  ~VerifiedPackage();

  const std::filesystem::path& file() const noexcept { return file_; }
  const std::filesystem::path& folder() const noexcept { return folder_; }
  std::uint64_t size() const noexcept { return size_; }

  // The verified bytes, for callers that need them in memory.
  Result<std::vector<std::byte>> read_all() const;
  // The first `n` bytes (fewer if the package is shorter).
  Result<std::vector<std::byte>> read_prefix(std::size_t n) const;

  // Keeps the files; the caller owns the folder from now on.
  std::filesystem::path release() noexcept;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::uint64_t size_ = 0;
};

// `Content-Length` as a number: tab and visible ASCII only, an unsigned
// 64-bit decimal with an optional leading "+". Anything else is absent.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

// "Download request failed with status: 404 Not Found"
std::string status_error_text(long status);
// Whether a download failed on its HTTP status (pages see that text quoted).
bool is_download_status_error(const Error& error);

Result<VerifiedPackage> download_package(const DownloadRequest& request, const ChunkCallback& on_chunk,
                                         const FinishCallback& on_finish, const DownloadLimits& limits = {});

// A fresh folder named `prefix` + six random letters and digits, that only
// the current user can enter.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root, std::string_view prefix);

}  // namespace corvella::update
