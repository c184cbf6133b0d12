// Drives the updater against real endpoints for the end-to-end suite: one
// check (optionally followed by the download) or one download per run, with
// the outcome printed as a JSON object on standard output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "update/check.hpp"

namespace {
using namespace corvella;
using namespace corvella::update;
using nlohmann::json;

struct Args {
  std::string command;
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string url;
  std::string signature;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  std::optional<long> timeout_ms;
  support::http::Headers headers;
  bool allow_downgrades = false;
  bool download = false;
  bool no_proxy = false;
  bool insecure_certs = false;
  bool insecure_hostnames = false;
  std::string bundle = "NSS";
  std::string version = "1.2.0";
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::string> temp_root;
};

Args parse(int argc, char** argv) {
  Args a;
  a.command = argc > 1 ? argv[1] : "";
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value for " << k << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (k == "--endpoint") a.endpoints.push_back(next());
    else if (k == "--pubkey") a.pubkey = next();
    else if (k == "--url") a.url = next();
    else if (k == "--signature") a.signature = next();
    else if (k == "--proxy") a.proxy = next();
    else if (k == "--target") a.target = next();
    else if (k == "--timeout") a.timeout_ms = std::stol(next());
    else if (k == "--header") {
      const std::string h = next();
      const auto eq = h.find('=');
      a.headers.emplace_back(h.substr(0, eq), h.substr(eq + 1));
    } else if (k == "--allow-downgrades") a.allow_downgrades = true;
    else if (k == "--download") a.download = true;
    else if (k == "--no-proxy") a.no_proxy = true;
    else if (k == "--insecure-certs") a.insecure_certs = true;
    else if (k == "--insecure-hostnames") a.insecure_hostnames = true;
    else if (k == "--bundle") a.bundle = next();
    else if (k == "--version") a.version = next();
    else if (k == "--max-bytes") a.max_bytes = std::stoull(next());
    else if (k == "--temp-root") a.temp_root = next();
    else {
      std::cerr << "unknown argument " << k << "\n";
      std::exit(2);
    }
  }
  return a;
}

// Records what the download callbacks saw.
struct Progress {
  std::uint64_t chunks = 0;
  std::uint64_t bytes = 0;
  int finished = 0;
  bool chunk_after_finish = false;
  std::set<std::optional<std::uint64_t>> content_lengths;
  ChunkCallback on_chunk() {
    return [this](std::size_t n, std::optional<std::uint64_t> total) {
      ++chunks;
      bytes += n;
      content_lengths.insert(total);
      if (finished) chunk_after_finish = true;
    };
  }
  FinishCallback on_finish() {
    return [this] { ++finished; };
  }
};

DownloadLimits limits_of(const Args& a) {
  DownloadLimits l;
  if (a.max_bytes) l.max_bytes = *a.max_bytes;
  if (a.temp_root) l.temp_root = *a.temp_root;
  return l;
}

void report_download(json& out, const Progress& p, const Result<VerifiedPackage>& got) {
  out["chunks"] = p.chunks;
  out["bytes"] = p.bytes;
  out["finished"] = p.finished;
  out["chunk_after_finish"] = p.chunk_after_finish;
  json lengths = json::array();
  for (const auto& l : p.content_lengths) lengths.push_back(l ? json(*l) : json(nullptr));
  out["content_lengths"] = lengths;
  if (!got) {
    out["download_error"] = got.error().message;
    return;
  }
  out["file_size"] = got->size();
  out["file_on_disk"] = std::filesystem::file_size(got->file());
  out["folder_mode"] = static_cast<int>(std::filesystem::status(got->folder()).permissions() & std::filesystem::perms::all);
  auto bytes = got->read_all();
  std::string head;
  if (bytes) {
    for (size_t i = 0; i < bytes->size() && i < 16; ++i) head += static_cast<char>((*bytes)[i]);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : head) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  out["head_hex"] = hex;
}

int run_check(const Args& a) {
  json settings = {{"pubkey", a.pubkey}, {"endpoints", a.endpoints}};
  if (a.insecure_certs) settings["dangerousAcceptInvalidCerts"] = true;
  if (a.insecure_hostnames) settings["dangerous-accept-invalid-hostnames"] = true;
  json out;
  auto service = register_update_settings(settings);
  if (!service) {
    out["error"] = service.error().message;
    std::cout << out.dump() << "\n";
    return 0;
  }
  AppEnvironment app;
  app.product_name = "Corvella";
  app.version = support::Version::parse(a.version).value();
  app.args = {"/opt/corvella/corvella-desktop"};
  app.current_exe = [] { return Result<std::filesystem::path>("/opt/corvella/corvella-desktop"); };
  app.bundle_type = bundle_type_from_marker("corvella.bundle-type.v1=" + a.bundle);
  CheckOptions options;
  options.headers = a.headers;
  if (a.timeout_ms) options.timeout = std::chrono::milliseconds(*a.timeout_ms);
  options.proxy = a.proxy;
  options.target = a.target;
  options.allow_downgrades = a.allow_downgrades;
  auto checker = build_update_checker(*service, app, &options);
  if (!checker) {
    out["error"] = checker.error().message;
    std::cout << out.dump() << "\n";
    return 0;
  }
  checker->no_proxy = a.no_proxy;
  auto result = check_for_update(*checker);
  if (!result) {
    out["error"] = result.error().message;
  } else if (!*result) {
    out["result"] = "none";
  } else {
    const PendingUpdate& u = **result;
    out["result"] = "update";
    out["version"] = u.version;
    out["current_version"] = u.current_version;
    out["target"] = u.target;
    out["url"] = u.download_url;
    out["body"] = u.body ? json(*u.body) : json(nullptr);
    out["date"] = u.date ? json(support::format_rfc3339(*u.date).value_or("?")) : json(nullptr);
    out["raw"] = u.raw_json;
    if (a.download) {
      Progress p;
      auto got = download_update(u, p.on_chunk(), p.on_finish(), limits_of(a));
      report_download(out, p, got);
    }
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int run_download(const Args& a) {
  DownloadRequest r;
  r.url = a.url;
  r.signature = a.signature;
  r.pubkey = a.pubkey;
  r.headers = a.headers;
  r.client.user_agent = updater_user_agent();
  if (a.timeout_ms) r.client.timeout = std::chrono::milliseconds(*a.timeout_ms);
  r.client.proxy = a.proxy;
  r.client.no_proxy = a.no_proxy;
  r.client.accept_invalid_certs = a.insecure_certs;
  r.client.accept_invalid_hostnames = a.insecure_hostnames;
  r.folder_prefix = "Corvella-1.3.0";
  Progress p;
  json out;
  auto got = download_package(r, p.on_chunk(), p.on_finish(), limits_of(a));
  report_download(out, p, got);
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  if (a.command == "check") return run_check(a);
  if (a.command == "download") return run_download(a);
  std::cerr << "usage: update_driver check|download [options]\n";
  return 2;
}
