#include "update/check.hpp"

#include <array>
#include <utility>

#include "support/json.hpp"

namespace corvella::update {
namespace http = support::http;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own placeholder is
  // not expanded again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += '"' + keys[i] + '"';
  }
  return out + "]";
}

// Keeps a 2xx body; any other status needs no body.
class ManifestSink final : public http::ResponseSink {
 public:
  Result<Body> on_head(const http::ResponseHead& head) override {
    status_ = head.status;
    return (status_ >= 200 && status_ <= 299) ? Body::read : Body::skip;
  }
  Result<void> on_chunk(std::span<const std::byte> chunk) override {
    // The size is tested before appending, so the buffered body stays within the limit whatever
    // length the server announced.
    if (body_.size() + chunk.size() > kMaxManifestBytes) {
      return fail("the update manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  }
  long status() const { return status_; }
  std::string take_body() { return std::move(body_); }

 private:
  long status_ = 0;
  std::string body_;
};

}  // namespace

std::string updater_user_agent() { return "corvella-updater/" CORVELLA_UPDATER_VERSION; }

http::ClientSettings client_settings(const TransportOptions& transport) {
  return http::ClientSettings{
      .user_agent = updater_user_agent(),
      .timeout = transport.timeout,
      .proxy = transport.proxy,
      .no_proxy = transport.no_proxy,
      .accept_invalid_certs = transport.dangerous_accept_invalid_certs,
      .accept_invalid_hostnames = transport.dangerous_accept_invalid_hostnames,
  };
}

std::string encode_version_for_url(const support::Version& version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : version.to_string()) {
    // Going through unsigned char keeps bytes of 128 and up positive, for the range test and for
    // the kHex index.
    const auto c = static_cast<unsigned char>(ch);
    // A "+" is escaped because query decoders commonly read it as a space: 1.2.0+5 becomes
    // 1.2.0%2B5, with 0x2B split into 2 and 11.
    if (c < 32 || c >= 127 || c == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

Result<support::Url> build_request_url(const support::Url& endpoint, const UpdateChecker& c) {
  const std::string version = encode_version_for_url(c.current_version);
  const std::string target = c.target.value_or(c.os_name);
  const std::string bundle(bundle_url_name(c.bundle_type));
  // Both spellings are needed because the endpoint is already a serialized URL: parsing
  // percent-encodes braces in a path but keeps them in a query.
  // "/{{target}}?v={{current_version}}" arrives here as
  // "/%7B%7Btarget%7D%7D?v={{current_version}}".
  const std::array<std::pair<std::string_view, const std::string*>, 8> replacements = {{
      {"%7B%7Bcurrent_version%7D%7D", &version},
      {"%7B%7Btarget%7D%7D", &target},
      {"%7B%7Barch%7D%7D", &c.arch_name},
      {"%7B%7Bbundle_type%7D%7D", &bundle},
      {"{{current_version}}", &version},
      {"{{target}}", &target},
      {"{{arch}}", &c.arch_name},
      {"{{bundle_type}}", &bundle},
  }};
  std::string text = endpoint.href();
  for (const auto& [placeholder, value] : replacements) replace_all(text, placeholder, *value);
  return support::Url::parse(text);
}

bool is_newer(const support::Version& current, const ReleaseManifest& manifest) {
  return support::compare(manifest.version, current) == std::strong_ordering::greater;
}

// Puts the most specific key first: "linux", "x86_64" and deb give "linux-x86_64-deb", then
// "linux-x86_64". An explicit target is the sole candidate, with no fallback. The list is never
// empty, which select_package relies on when it takes the front.
std::vector<std::string> target_candidates(const UpdateChecker& c) {
  if (c.target) return {*c.target};
  std::vector<std::string> keys;
  const std::string base = c.os_name + "-" + c.arch_name;
  if (const auto suffix = bundle_key_suffix(c.bundle_type)) keys.push_back(base + "-" + std::string(*suffix));
  keys.push_back(base);
  return keys;
}

Result<SelectedPackage> select_package(const ReleaseManifest& m, const UpdateChecker& c) {
  const auto candidates = target_candidates(c);
  if (!m.platforms) {
    // The dynamic form answers for whoever asked: the first key matches.
    return SelectedPackage{candidates.front(), m.url.value_or(""), m.signature.value_or("")};
  }
  for (const auto& key : candidates) {
    if (auto it = m.platforms->find(key); it != m.platforms->end()) {
      return SelectedPackage{key, it->second.url, it->second.signature};
    }
  }
  if (c.target) {
    return fail("the platform `" + *c.target + "` was not found in the response `platforms` object");
  }
  return fail("None of the fallback platforms `" + quoted_list(candidates) +
              "` were found in the response `platforms` object");
}

Result<EndpointReply> fetch_endpoint(const http::Client& client, const http::Request& request) {
  ManifestSink sink;
  auto got = client.get(request, sink);
  // A body error travels inside the reply because check_for_update treats the two kinds
  // differently: an outer error tries the next endpoint, an inner one ends the check. The status
  // stays 0 until a head arrives.
  if (!got) {
    // Once a 2xx head is in, a failure belongs to the body.
    if (sink.status() >= 200 && sink.status() <= 299) return EndpointReply{sink.status(), std::unexpected(got.error())};
    return std::unexpected(got.error());
  }
  return EndpointReply{sink.status(), sink.take_body()};
}

Result<std::optional<PendingUpdate>> check_for_update(const UpdateChecker& c, const EndpointFetcher& fetch) {
  // Holds the latest endpoint error in case no manifest turns up. A non-2xx answer leaves it
  // alone: a failed connection followed by a 404 reports the connection error, while two 404s
  // report kNoValidRelease.
  std::optional<Error> recorded;
  std::optional<std::pair<ReleaseManifest, nlohmann::json>> found;

  http::Headers headers = c.transport.headers;
  if (!http::find_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");

  for (const auto& endpoint : c.endpoints) {
    auto url = build_request_url(endpoint, c);
    if (!url) return std::unexpected(url.error());
    auto client = http::Client::build(client_settings(c.transport));
    if (!client) return std::unexpected(client.error());

    auto reply = fetch(*client, http::Request{url->href(), headers});
    if (!reply) {
      recorded = reply.error();
      continue;
    }
    if (reply->status < 200 || reply->status > 299) continue;
    // A 204 means no update and ends the check at once, even if an earlier endpoint recorded an
    // error.
    if (reply->status == 204) return std::optional<PendingUpdate>();
    if (!reply->body) return std::unexpected(reply->body.error());
    auto doc = support::json::parse(*reply->body);
    if (!doc) return std::unexpected(doc.error());
    auto manifest = read_release_manifest(*doc);
    if (!manifest) {
      recorded = manifest.error();
      continue;
    }
    // Without this, an error from an earlier endpoint would still fail the check after the loop.
    recorded.reset();
    found.emplace(std::move(*manifest), doc->to_nlohmann());
    break;
  }

  if (recorded) return std::unexpected(*recorded);
  if (!found) return fail(std::string(kNoValidRelease));
  auto& [manifest, raw] = *found;

  // A custom comparator replaces is_newer altogether, so it can also accept an equal or older
  // version.
  const bool update =
      c.version_comparator ? c.version_comparator(c.current_version, manifest) : is_newer(c.current_version, manifest);
  // The package is picked before `update` is looked at, so a manifest that lacks this platform is
  // an error even when its version is not newer.
  auto package = select_package(manifest, c);
  if (!package) return std::unexpected(package.error());
  if (!update) return std::optional<PendingUpdate>();

  PendingUpdate u;
  u.current_version = c.current_version.to_string();
  u.version = manifest.version.to_string();
  u.date = manifest.pub_date;
  u.body = manifest.notes;
  u.raw_json = std::move(raw);
  u.target = std::move(package->target);
  u.download_url = std::move(package->url);
  u.signature = std::move(package->signature);
  u.transport = c.transport;
  // Without the reset, the time-out of the check would also apply to the package download through
  // client_settings.
  u.transport.timeout.reset();
  u.pubkey = c.pubkey;
  u.windows = c.windows;
  u.app_name = c.app_name;
  u.installer_args = c.installer_args;
  u.current_args = c.current_args;
  u.pre_exit = c.pre_exit;
  u.extract_path = c.extract_path;
  u.executable_path = c.executable_path;
  u.os_name = c.os_name;
  u.bundle_type = c.bundle_type;
  u.install = c.install;
  return std::optional<PendingUpdate>(std::move(u));
}

Result<VerifiedPackage> download_update(const PendingUpdate& u, const ChunkCallback& on_chunk,
                                        const FinishCallback& on_finish, const DownloadLimits& limits) {
  // Everything comes from the PendingUpdate, so changes made to its transport, as the bridge does
  // per call, take effect here. App name "demo" and version "1.2.0" give the prefix "demo-1.2.0".
  DownloadRequest request{
      .url = u.download_url,
      .signature = u.signature,
      .pubkey = u.pubkey,
      .headers = u.transport.headers,
      .client = client_settings(u.transport),
      .folder_prefix = u.app_name + "-" + u.version,
  };
  return download_package(request, on_chunk, on_finish, limits);
}

}  // namespace corvella::update
