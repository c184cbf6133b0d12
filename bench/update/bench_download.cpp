// Downloads and verifies one package with the updater's own code and prints
// the wall time and the growth of peak resident memory during the download,
// as JSON: {"seconds": s, "rss_before_kib": n, "peak_growth_kib": n, "error": ...}.
//
//   bench_download URL SIGNATURE_B64 PUBKEY_B64 TEMP_ROOT
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "update/check.hpp"

namespace {

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_download URL SIGNATURE_B64 PUBKEY_B64 TEMP_ROOT\n";
    return 2;
  }
  using namespace corvella::update;
  DownloadRequest r;
  r.url = argv[1];
  r.signature = argv[2];
  r.pubkey = argv[3];
  r.client.user_agent = updater_user_agent();
  r.folder_prefix = "Corvella-bench";
  DownloadLimits limits;
  limits.temp_root = argv[4];

  // Warm the libraries up so their one-time allocations are not counted.
  (void)corvella::support::http::Client::build(r.client);
  const long before = status_kib("VmRSS");
  std::uint64_t reported = 0;
  const auto t0 = std::chrono::steady_clock::now();
  auto got = download_package(r, [&](std::size_t n, std::optional<std::uint64_t>) { reported += n; }, [] {}, limits);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = status_kib("VmHWM");
  nlohmann::json out = {{"seconds", seconds},
                        {"rss_before_kib", before},
                        {"peak_growth_kib", peak - before},
                        {"bytes", reported},
                        {"error", got ? nlohmann::json(nullptr) : nlohmann::json(got.error().message)}};
  std::cout << out.dump() << "\n";
  return got ? 0 : 1;
}
