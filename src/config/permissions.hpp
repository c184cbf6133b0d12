#pragma once
// The page bridge's permission table: which command keys each page origin may call,
// in which window. Built once with the context and immutable after that: only `build`
// fills one, and it is shared read-only between threads.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"
#include "support/url.hpp"

namespace corvella::config {

// A remote origin compiled to a pattern: scheme and host literal, port literal or the
// scheme's default only; path, query, fragment and credentials are free.
struct OriginPattern {
  std::string text;                   // as written, e.g. "https://app.corvella.app"
  std::string scheme;                 // "https"
  std::string host;                   // canonical host
  std::optional<std::uint16_t> port;  // none = the scheme's default port only
  static Result<OriginPattern> compile(std::string_view text);
  bool matches(std::string_view url) const;
  bool matches(const support::Url& url) const;
};

// Which pages an entry covers.
struct GrantContext {
  bool local = true;
  std::optional<OriginPattern> remote;  // set when !local
};

struct GrantEntry {
  GrantContext context;
  std::vector<std::string> windows;   // label patterns; always {"main"}
  std::vector<std::string> webviews;  // always empty
  std::optional<std::uint32_t> scope;
};

// Allow and deny lists of JSON objects; for the opener each object is {"url": pattern}.
struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The origin of a call: local (the shell's own pages) or a remote page's full URL.
struct CallOrigin {
  bool local = false;
  std::string url;
  // A remote page's address as parsed, when the caller has it already; else the lookup
  // parses `url`.
  std::optional<support::Url> parsed = std::nullopt;
  static CallOrigin make_local() { return {true, {}}; }
  static CallOrigin make_remote(std::string url) { return {false, std::move(url)}; }
};

class PermissionTable {
 public:
  // The compiled-in table for the given app and apex hosts.
  static Result<PermissionTable> build(std::string_view app_host, std::string_view apex_host);

  // The matching entries in table order, or nothing. The table never changes once
  // built, so lookups from any thread need no lock, and the entries stay where they are
  // for as long as the table lives.
  std::optional<std::vector<const GrantEntry*>> lookup_grants(std::string_view key, std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const CallOrigin& origin) const;

  bool is_denied(std::string_view key) const;
  const ScopeRecord* scope(std::uint32_t id) const;
  // The scope that applies to every call of a family (the opener's), if any.
  const ScopeRecord* global_scope(std::string_view family) const;

  // Read access for tests and tools.
  const std::map<std::string, std::vector<GrantEntry>, std::less<>>& entries() const { return allowed_; }
  std::size_t local_key_count() const;
  std::size_t remote_key_count() const;

 private:
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_;  // empty in this build
  std::map<std::uint32_t, ScopeRecord> scopes_;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes_;
};

// Label patterns: "*" wildcards over the whole label, byte for byte.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace corvella::config
