#pragma once
// The `updater` family of the page bridge: check, download, install and
// download_and_install, with handles in the calling webview's resource table
// and progress messages on the page's channel.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/resources.hpp"
#include "bridge/service.hpp"
#include "support/rfc3339.hpp"
#include "update/check.hpp"
#include "update/settings.hpp"

namespace corvella::update {

inline constexpr std::string_view kDateFormatFailed = "Failed to format date";

// "2026-01-02T03:04:05.5+01:00"; a zero offset ends in "Z".
Result<std::string> format_update_date(const support::DateTime& date);

// The progress messages: Started (with the announced length or null),
// Progress per chunk and Finished.
nlohmann::json started_message(std::optional<std::uint64_t> content_length);
nlohmann::json progress_message(std::size_t chunk_length);
nlohmann::json finished_message();

struct UpdaterBridge {
  UpdateService service;
  AppEnvironment app;
  std::shared_ptr<bridge::ResourceTable> resources;
  EndpointFetcher fetch = fetch_endpoint;
  DownloadLimits limits;
};

std::shared_ptr<bridge::Service> make_updater_service(std::shared_ptr<const UpdaterBridge> deps);

}  // namespace corvella::update
