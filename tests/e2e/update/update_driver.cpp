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

#include <mutex>
#include <thread>

#include "bridge/router.hpp"
#include "config/context.hpp"
#include "platform/os.hpp"
#include "update/bridge_ops.hpp"
#include "update/check.hpp"

namespace {
using namespace corvella;
using namespace corvella::update;
using nlohmann::json;

// Options for every command land in this one struct, and each command reads the part it needs:
// endpoints matter to check and bridge, url and signature only to download, appimage only to
// bridge. An option a command doesn't read is accepted and has no effect.
struct Args {
  std::string command;
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string url;
  std::string signature;
  std::optional<std::string> target;
  TransportOptions transport;  // headers, time-out, proxy and the switches, as given
  bool allow_downgrades = false;
  bool download = false;
  std::string bundle = "NSS";
  std::string version = "1.2.0";
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::string> temp_root;
  std::optional<std::string> appimage;
};

// The first argument is the command and is not checked here; main does that after the options have
// been read. A missing value or an unknown option ends the process with code 2 before any JSON is
// printed.
Args parse(int argc, char** argv) {
  Args a;
  a.command = argc > 1 ? argv[1] : "";
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    // Takes the value after the current option by advancing the loop's own i, so the loop's ++i
    // then lands on the next option: with --url at index 2 it returns argv[3] and the loop goes on
    // at 4. The value is taken as it is, even if it begins with dashes.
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
    else if (k == "--proxy") a.transport.proxy = next();
    else if (k == "--target") a.target = next();
    else if (k == "--timeout") a.transport.timeout = std::chrono::milliseconds(std::stol(next()));
    else if (k == "--header") {
      const std::string h = next();
      // Splits at the first equals sign, so the value may contain more of them: A=b=c gives the
      // name A and the value b=c. Repeated options add up in the order given.
      const auto eq = h.find('=');
      a.transport.headers.emplace_back(h.substr(0, eq), h.substr(eq + 1));
    } else if (k == "--allow-downgrades") a.allow_downgrades = true;
    else if (k == "--download") a.download = true;
    else if (k == "--no-proxy") a.transport.no_proxy = true;
    else if (k == "--insecure-certs") a.transport.dangerous_accept_invalid_certs = true;
    else if (k == "--insecure-hostnames") a.transport.dangerous_accept_invalid_hostnames = true;
    else if (k == "--bundle") a.bundle = next();
    else if (k == "--version") a.version = next();
    else if (k == "--max-bytes") a.max_bytes = std::stoull(next());
    else if (k == "--temp-root") a.temp_root = next();
    else if (k == "--appimage") a.appimage = next();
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
  // A count and not a flag, so that a second finish call shows up in the report as 2.
  int finished = 0;
  bool chunk_after_finish = false;
  // The distinct totals announced with the chunks. A download that announces the same total each
  // time leaves one entry; an unknown total is an entry of its own.
  std::set<std::optional<std::uint64_t>> content_lengths;
  ChunkCallback on_chunk() {
    // Both callbacks capture this, so the Progress must stay in place and outlive the download.
    // The callers keep it in a local declared before the download call.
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

// Limits not given on the command line keep the defaults of DownloadLimits.
DownloadLimits limits_of(const Args& a) {
  DownloadLimits l;
  if (a.max_bytes) l.max_bytes = *a.max_bytes;
  if (a.temp_root) l.temp_root = *a.temp_root;
  return l;
}

// The counters are written before the result is looked at, so a failed download still reports how
// far it got. The fields about the file exist only on success; on failure download_error takes
// their place.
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
  // Taken from the file system, next to the size the package itself states, so a test can compare
  // the two.
  out["file_on_disk"] = std::filesystem::file_size(got->file());
  // Only the permission bits are kept, and JSON prints them in decimal: a folder with mode 0700
  // appears as 448.
  out["folder_mode"] =
      static_cast<int>(std::filesystem::status(got->folder()).permissions() & std::filesystem::perms::all);
  auto bytes = got->read_all();
  std::string head;
  if (bytes) {
    // At most the first 16 bytes, hence at most 32 hex digits. If the read fails, head stays empty
    // and head_hex is an empty string.
    for (size_t i = 0; i < bytes->size() && i < 16; ++i) head += static_cast<char>((*bytes)[i]);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The loop variable must be unsigned: a plain char of 0x80 or more could be negative and index
  // before kHex. For 0xe9, the shift gives 14 (e) and the mask 9 (9).
  for (unsigned char c : head) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  out["head_hex"] = hex;
}

// Failures of the settings, the checker or the check go into the error member and the exit code is
// still 0, so the caller has to read the JSON to tell them from success.
int run_check(const Args& a) {
  json settings = {{"pubkey", a.pubkey}, {"endpoints", a.endpoints}};
  // The two switches use different key spellings, camel case here and hyphens on the next line, so
  // a run with both sends both forms through the settings reader.
  if (a.transport.dangerous_accept_invalid_certs) settings["dangerousAcceptInvalidCerts"] = true;
  if (a.transport.dangerous_accept_invalid_hostnames) settings["dangerous-accept-invalid-hostnames"] = true;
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
  // A fixed path stands for the running program, so the check does not depend on where the driver
  // itself was started.
  app.args = {"/opt/corvella/corvella-desktop"};
  app.current_exe = [] { return Result<std::filesystem::path>("/opt/corvella/corvella-desktop"); };
  app.bundle_type = bundle_type_from_marker("corvella.bundle-type.v1=" + a.bundle);
  CheckOptions options;
  options.headers = a.transport.headers;
  options.timeout = a.transport.timeout;
  options.proxy = a.transport.proxy;
  options.target = a.target;
  options.allow_downgrades = a.allow_downgrades;
  auto checker = build_update_checker(*service, app, &options);
  if (!checker) {
    out["error"] = checker.error().message;
    std::cout << out.dump() << "\n";
    return 0;
  }
  // Set on the finished checker, because no_proxy is not among the options filled in above. It has
  // to happen before check_for_update uses the transport.
  checker->transport.no_proxy = a.transport.no_proxy;
  auto result = check_for_update(*checker);
  // Two layers are unpacked: the Result says whether the check worked, the optional inside it
  // whether there is an update. An empty optional is reported as none, not as an error.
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
    // A missing date becomes null; a date that cannot be formatted becomes a question mark, so the
    // two stay distinguishable.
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

// Skips the check: address, signature and key come straight from the command line, so the download
// can be tested without a manifest. As in run_check, a failure is part of the JSON and the exit
// code is 0.
int run_download(const Args& a) {
  DownloadRequest r;
  r.url = a.url;
  r.signature = a.signature;
  r.pubkey = a.pubkey;
  r.headers = a.transport.headers;
  r.client = client_settings(a.transport);
  r.folder_prefix = "Corvella-1.3.0";
  Progress p;
  json out;
  auto got = download_package(r, p.on_chunk(), p.on_finish(), limits_of(a));
  report_download(out, p, got);
  std::cout << out.dump() << "\n";
  return 0;
}

// The page side of a webview as the bridge sees it: channel messages are
// recorded per channel until the page "goes away" (`vanish_after` messages
// on a channel), after which they are lost, as a replaced document's are.
class RecordingWebview final : public platform::Webview {
 public:
  // Maps a channel to the number of messages it accepts. With {7: 2}, the first two messages on
  // channel 7 are recorded and each later one only raises its lost count; a channel not listed
  // keeps everything.
  explicit RecordingWebview(std::map<std::uint32_t, std::size_t> vanish_after)
      : vanish_after_(std::move(vanish_after)) {}
  const std::string& label() const override { return label_; }
  Result<void> evaluate_script(std::string_view) override { return {}; }
  std::string url() const override { return "corvella://localhost/index.html"; }
  Result<void> reload() override { return {}; }
  Result<void> load_url(std::string_view) override { return {}; }
  Result<void> download(std::string_view) override { return {}; }
  void send_channel_message(std::uint32_t id, std::string text) override {
    std::lock_guard lock(mutex_);
    // Creates the channel's list even if the message is then lost, so a channel with a count of 0
    // appears in the report with an empty array.
    auto& list = messages_[id];
    if (auto it = vanish_after_.find(id); it != vanish_after_.end() && list.size() >= it->second) {
      ++lost_[id];
      return;
    }
    list.push_back(json::parse(text)["message"]);  // {"id":<channel>,"message":<message>}
  }
  Result<void> run_editing_command(std::string_view) override { return {}; }
  Result<void> set_zoom(double) override { return {}; }
  double zoom() const override { return 1; }
  json report() const {
    std::lock_guard lock(mutex_);
    json out = json::object();
    for (const auto& [id, list] : messages_) out[std::to_string(id)] = list;
    json lost = json::object();
    for (const auto& [id, n] : lost_) lost[std::to_string(id)] = n;
    return {{"messages", out}, {"lost", lost}};
  }

 private:
  std::string label_ = "main";
  std::map<std::uint32_t, std::size_t> vanish_after_;
  // Guards the message lists and lost counts, since messages may arrive from the threads that
  // run_bridge starts. It is mutable so that the const report can lock it.
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::vector<json>> messages_;
  std::map<std::uint32_t, std::size_t> lost_;
};

// Replaces "$<n>" strings in call arguments by the value call n resolved to,
// and "$<n>.<member>" by that member of it.
json substitute(const json& v, const std::vector<json>& results) {
  if (v.is_string()) {
    const auto& t = v.get_ref<const std::string&>();
    if (t.size() > 1 && t[0] == '$') {
      const auto dot = t.find('.');
      // For $12.rid the dot is at index 3, so two characters from index 1 are read and n is 12.
      const size_t n = std::stoul(t.substr(1, dot == std::string::npos ? std::string::npos : dot - 1));
      // A call that was rejected or has not answered yet has no value member, so a reference to it
      // becomes null, as does an index past the end.
      if (n >= results.size() || !results[n].contains("value")) return nullptr;
      const json& value = results[n]["value"];
      if (dot == std::string::npos) return value;
      return value.is_object() ? value.value(t.substr(dot + 1), json(nullptr)) : json(nullptr);
    }
    return v;
  }
  if (v.is_object()) {
    json out = json::object();
    // Only values are substituted; object keys are copied unchanged.
    for (const auto& [k, x] : v.items()) out[k] = substitute(x, results);
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto& x : v) out.push_back(substitute(x, results));
    return out;
  }
  return v;
}

// Page-bridge calls through the router with the shipped permission table, as a
// page of the given origin makes them. Input on stdin: {"calls": [{"cmd",
// "args", "origin", "async"}...], "vanish": {channel: count}}; {"cmd": "wait"}
// waits for the asynchronous calls so far.
int run_bridge(const Args& a) {
  const json input = json::parse(std::cin);
  auto context = config::Context::build(config::embedded_assets());
  if (!context) {
    std::cerr << "context: " << context.error().message << "\n";
    return 2;
  }
  std::vector<std::thread> running;
  std::mutex running_mutex;
  // Each task the router hands over gets its own thread, kept in running so that join_all can wait
  // for it. The lock is needed because a task may itself hand over another one.
  bridge::Router router(context->permissions(), "driver-key", {"corvella", "localhost"},
                        [&](std::function<void()> task) {
                          std::lock_guard lock(running_mutex);
                          running.emplace_back(std::move(task));
                        });

  auto service = register_update_settings(json{{"pubkey", a.pubkey}, {"endpoints", a.endpoints}});
  if (!service) {
    std::cerr << "settings: " << service.error().message << "\n";
    return 2;
  }
  auto deps = std::make_shared<UpdaterBridge>();
  deps->service = std::move(*service);
  deps->app.product_name = "Corvella";
  deps->app.version = support::Version::parse(a.version).value();
  deps->app.args = {"/opt/corvella/corvella-desktop", "--kept"};
  deps->app.current_exe = [] { return Result<std::filesystem::path>("/opt/corvella/corvella-desktop"); };
  deps->app.bundle_type = bundle_type_from_marker("corvella.bundle-type.v1=" + a.bundle);
  deps->app.os_name = "linux";
  const std::optional<std::string> appimage = a.appimage;
  // Only APPIMAGE can be seen through this lookup, with the value of --appimage; any other name
  // reads as unset, whatever the driver's real environment holds.
  deps->app.install.getenv = [appimage](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "APPIMAGE") return appimage;
    return std::nullopt;
  };
  deps->app.install.replace_file = &platform::replace_executable;
  deps->resources = std::make_shared<bridge::ResourceTable>();
  deps->limits = limits_of(a);
  router.add_service(make_updater_service(deps));

  std::map<std::uint32_t, std::size_t> vanish;
  if (input.contains("vanish"))
    for (const auto& [id, n] : input["vanish"].items()) vanish[std::stoul(id)] = n.get<std::size_t>();
  RecordingWebview webview(vanish);

  const json& calls = input["calls"];
  // Sized up front so that replies can be stored by index in any order. Wait entries count too and
  // keep their empty object: in call, wait, call, the last one is $2.
  std::vector<json> results(calls.size(), json::object());
  std::mutex results_mutex;
  // Swaps the threads out under the lock but joins them without it; otherwise a task that starts
  // another would block on the mutex while being waited for. The loop repeats until no thread is
  // left, which covers threads added during the joins.
  auto join_all = [&] {
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(running_mutex);
        batch.swap(running);
      }
      if (batch.empty()) return;
      for (auto& t : batch) t.join();
    }
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    const json& c = calls[i];
    if (c["cmd"] == "wait") {
      join_all();
      continue;
    }
    json args;
    {
      // Earlier asynchronous calls may be writing their results at this moment.
      std::lock_guard lock(results_mutex);
      args = substitute(c.value("args", json::object()), results);
    }
    platform::IpcCall call{"driver-key",
                           c.value("origin", std::string("corvella://localhost/index.html")),
                           c["cmd"].get<std::string>(),
                           args.dump(),
                           "main",
                           "main"};
    // The reply callback copies i because an asynchronous call can answer after the loop has moved
    // on. What it holds by reference lives until the function returns, after the last join_all.
    router.handle(
        std::move(call),
        [&, i](platform::IpcReply reply) {
          std::lock_guard lock(results_mutex);
          if (reply.kind == platform::IpcReply::Kind::Resolve)
            results[i] = {{"state", "resolved"}, {"value", json::parse(reply.payload)}};
          else results[i] = {{"state", "rejected"}, {"message", reply.payload}};
        },
        &webview);
    // A call not marked async waits for all running threads, including those of earlier
    // asynchronous calls, so the next call can refer to its result.
    if (!c.value("async", false)) join_all();
  }
  // No task may still be running when the report and the results are read, as results is read here
  // without its lock.
  join_all();
  json out = webview.report();
  out["results"] = results;
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  if (a.command == "check") return run_check(a);
  if (a.command == "download") return run_download(a);
  if (a.command == "bridge") return run_bridge(a);
  std::cerr << "usage: update_driver check|download|bridge [options]\n";
  return 2;
}
