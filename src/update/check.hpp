#pragma once
// The update check: request URL, endpoint loop, version rule, package choice,
// and the `PendingUpdate` a positive check yields; plus the download of a
// pending update.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.hpp"
#include "support/result.hpp"
#include "support/rfc3339.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"
#include "update/settings.hpp"

namespace corvella::update {

// "corvella-updater/<version>": names the update component for servers.
std::string updater_user_agent();

// The HTTP client's settings for the updater's requests.
support::http::ClientSettings client_settings(const TransportOptions& transport);

inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";

struct PendingUpdate {
  std::string current_version;  // canonical text
  std::string version;          // canonical text of the offered version
  std::optional<support::DateTime> date;
  std::optional<std::string> body;
  nlohmann::json raw_json;
  std::string target;
  std::string download_url;
  std::string signature;
  TransportOptions transport;  // the check's, but for its time-out, which does not carry over
  std::string pubkey;
  std::optional<WindowsInstallSettings> windows;
  std::string app_name;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_args;
  std::function<void()> pre_exit;
  std::filesystem::path extract_path;
  std::filesystem::path executable_path;
  std::string os_name;
  BundleType bundle_type = BundleType::unknown;
  InstallEnvironment install;
};

// The current version with bytes 0-31, 127-255 and "+" percent-encoded.
std::string encode_version_for_url(const support::Version& version);

// The endpoint with its placeholders filled in, parsed again.
Result<support::Url> build_request_url(const support::Url& endpoint, const UpdateChecker& checker);

// The default rule: strictly newer.
bool is_newer(const support::Version& current, const ReleaseManifest& manifest);

// Target keys tried in order: the override alone, or the long key (when the
// bundle type is known) then "<os>-<arch>".
std::vector<std::string> target_candidates(const UpdateChecker& checker);

struct SelectedPackage {
  std::string target;
  std::string url;
  std::string signature;
};
Result<SelectedPackage> select_package(const ReleaseManifest& manifest, const UpdateChecker& checker);

// One endpoint's answer: the status and, for a 2xx, the body (or the error
// that cut it short).
struct EndpointReply {
  long status = 0;
  Result<std::string> body = std::string();
};
// Sends one GET with a built client. A transport failure is the error side.
using EndpointFetcher =
    std::function<Result<EndpointReply>(const support::http::Client&, const support::http::Request&)>;

// Real network I/O through libcurl.
Result<EndpointReply> fetch_endpoint(const support::http::Client& client, const support::http::Request& request);

// Manifests are small; this only stops an endless answer.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;

// Blocking: the caller runs it on the asynchronous runtime. Nothing to do
// gives an empty optional.
Result<std::optional<PendingUpdate>> check_for_update(const UpdateChecker& checker,
                                                      const EndpointFetcher& fetch = fetch_endpoint);

// Downloads and verifies the pending update's package (blocking). The
// callbacks see each chunk before it is kept and the end before the check.
Result<VerifiedPackage> download_update(const PendingUpdate& update, const ChunkCallback& on_chunk,
                                        const FinishCallback& on_finish, const DownloadLimits& limits = {});

}  // namespace corvella::update
