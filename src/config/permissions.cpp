/*
 * Flattens constant lists of operation names into a map from "plugin:<family>|<operation>" to
 * grant entries, then answers lookups by filtering one key's entries. Building appends the grants
 * for local pages first and the hosted app's after them, so a key found in both lists holds both
 * kinds in that order. A lookup passes the deny list, the key, the page's origin and the window or
 * webview label in turn, and hands out pointers into the map. Entries carry at most a scope id;
 * the URL patterns behind it are fetched separately, as are those that hold for a whole family.
 */
#include "config/permissions.hpp"

#include <array>

#include "support/glob.hpp"
#include "support/url.hpp"

namespace corvella::config {
namespace {

// Both members are views, so the tables they refer to must have static storage, as the arrays
// below do.
struct FamilyGrants {
  std::string_view family;
  std::span<const std::string_view> operations;
};

// Capability `local-pages`: the default operations of each family plus the window
// controls, notifications, the opener and the updater.
// clang-format off: the grant tables are laid out by hand, a family to a block.
constexpr std::string_view kApp[] = {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                     "supports_multiple_windows", "version", "shell_version"};
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append", "create_default", "get", "insert", "is_checked", "is_enabled",
                                      "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                                      "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                                      "set_text", "text"};
constexpr std::string_view kNotification[] = {
    "batch",       "cancel",       "check_permissions", "create_channel",        "delete_channel",
    "get_active",  "get_pending",  "list_channels",     "permission_state",      "register_action_types",
    "register_listener", "remove_active", "show", "is_permission_granted", "request_permission", "notify"};
// Of these two only open_url is also in kHostedApp, so reveal_item_in_dir stays with local pages.
constexpr std::string_view kOpener[] = {"reveal_item_in_dir", "open_url"};
constexpr std::string_view kPath[] = {"basename", "dirname", "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kTray[] = {"get_by_id",   "new",         "remove_by_id", "set_icon",
                                      "set_icon_as_template", "set_icon_with_as_template", "set_menu",
                                      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                                      "set_tooltip", "set_visible"};
constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
constexpr std::string_view kWindow[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
    "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
    "set_focus", "show", "theme", "title", "unminimize",
    // also granted to the hosted app
    "minimize", "is_maximized", "close", "start_dragging", "internal_toggle_maximize"};

// An operation table takes effect only through its row here. The order of rows doesn't matter,
// since the result is a map sorted by key.
constexpr std::array kLocalPages{
    FamilyGrants{"app", kApp},       FamilyGrants{"event", kEvent},   FamilyGrants{"image", kImage},
    FamilyGrants{"menu", kMenu},     FamilyGrants{"notification", kNotification},
    FamilyGrants{"opener", kOpener}, FamilyGrants{"path", kPath},     FamilyGrants{"resources", kResources},
    FamilyGrants{"tray", kTray},     FamilyGrants{"updater", kUpdater}, FamilyGrants{"webview", kWebview},
    FamilyGrants{"window", kWindow},
};

// Capability `hosted-app`: what the hosted app's own title bar, badge, notifications and
// outside links need.
constexpr std::string_view kHostedApp[] = {
    "plugin:window|minimize",         "plugin:window|maximize",
    "plugin:window|unmaximize",       "plugin:window|toggle_maximize",
    "plugin:window|is_maximized",     "plugin:window|close",
    "plugin:window|start_dragging",   "plugin:window|internal_toggle_maximize",
    "plugin:window|set_badge_count",  "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission", "plugin:notification|notify",
    "plugin:opener|open_url",
};
// clang-format on
constexpr std::string_view kOpenUrl = "plugin:opener|open_url";
// Links the entries that carry this id to their record in scopes_; build has to use the same value
// on both sides.
constexpr std::uint32_t kOpenerScope = 1;

// The inner pair starts with a string, so nlohmann::json reads the braces as an object: "tel:*"
// becomes {"url":"tel:*"}, not an array.
nlohmann::json url_pattern(std::string_view p) { return nlohmann::json{{"url", p}}; }

}  // namespace

Result<OriginPattern> OriginPattern::compile(std::string_view text) {
  auto url = support::Url::parse(text);
  if (!url) return std::unexpected(url.error());
  OriginPattern p;
  p.text = std::string(text);
  p.scheme = std::string(url->scheme());
  p.host = url->hostname();
  p.port = url->port_number();
  if (p.host.empty()) return fail("origin pattern `" + p.text + "` has no host");
  return p;
}

// Text that doesn't parse as a URL matches nothing.
bool OriginPattern::matches(std::string_view text) const {
  auto url = support::Url::parse(text);
  return url && matches(*url);
}

// The host is compared whole, so a pattern for the apex host doesn't cover its subdomains.
bool OriginPattern::matches(const support::Url& url) const {
  // The parser canonicalises: lower-case scheme and host, default port elided.
  return url.scheme() == scheme && url.hostname_view() == host && url.port_number() == port;
}

bool label_matches(std::string_view pattern, std::string_view label) { return support::wildcard_match(pattern, label); }

Result<PermissionTable> PermissionTable::build(std::string_view app_host, std::string_view apex_host) {
  PermissionTable t;
  const std::vector<std::string> main_window{"main"};
  // With no webview patterns, the window label alone decides whether this entry applies.
  const GrantEntry local{{true, std::nullopt}, main_window, {}, std::nullopt};

  // Each name is appended without a duplicate check, so one listed twice in a table would give its
  // key two equal entries.
  for (const auto& family : kLocalPages)
    for (auto op : family.operations)
      t.allowed_["plugin:" + std::string(family.family) + "|" + std::string(op)].push_back(local);

  // The first context is local, so the hosted app's keys are granted to local pages too. That is
  // the only local grant for keys such as "plugin:window|maximize", which kWindow lacks.
  std::vector<GrantContext> hosted{{true, std::nullopt}};
  for (const std::string& origin : {"https://" + std::string(app_host), "https://" + std::string(apex_host),
                                    std::string("http://localhost:3000")}) {
    auto pattern = OriginPattern::compile(origin);
    // One host that can't be compiled fails the whole build, so no table with part of its origins
    // comes out.
    if (!pattern) return fail("invalid origin pattern `" + origin + "`: " + pattern.error().message);
    hosted.push_back({false, std::move(*pattern)});
  }
  for (auto key : kHostedApp) {
    // Appends to what the first loop left. "plugin:opener|open_url" ends with five entries: a
    // local one without a scope, then a local one and three remote ones with scope 1.
    auto& list = t.allowed_[std::string(key)];
    for (const auto& ctx : hosted) {
      GrantEntry e{ctx, main_window, {}, std::nullopt};
      if (key == kOpenUrl) e.scope = kOpenerScope;
      list.push_back(std::move(e));
    }
  }

  // This record has no "tel:*" pattern, while the family-wide one below does.
  t.scopes_[kOpenerScope] = {{url_pattern("https://*"), url_pattern("http://*"), url_pattern("mailto:*")}, {}};
  t.global_scopes_["opener"] = {
      {url_pattern("mailto:*"), url_pattern("tel:*"), url_pattern("http://*"), url_pattern("https://*")}, {}};
  return t;
}

std::optional<std::vector<const GrantEntry*>> PermissionTable::lookup_grants(std::string_view key,
                                                                             std::string_view window_label,
                                                                             std::string_view webview_label,
                                                                             const CallOrigin& origin) const {
  // Checked before the grants, so a denied key is refused whatever allowed_ holds for it.
  if (denied_.contains(key)) return std::nullopt;
  auto it = allowed_.find(key);
  if (it == allowed_.end()) return std::nullopt;
  // A remote page's address is parsed once for all of the key's entries, if the caller
  // has not parsed it already.
  std::optional<support::Url> own;
  const support::Url* remote = origin.local || !origin.parsed ? nullptr : &*origin.parsed;
  // Declared outside this block, `own` keeps the parsed address alive while `remote` points to it.
  // If parsing fails, `remote` stays null and no remote entry can match.
  if (!origin.local && !remote) {
    if (auto parsed = support::Url::parse(origin.url)) remote = &own.emplace(std::move(*parsed));
  }
  std::vector<const GrantEntry*> out;
  for (const auto& entry : it->second) {
    // The two kinds never cross: a local call leaves `remote` null and so fails every remote
    // entry, and a remote call fails every local one.
    const bool context_ok =
        entry.context.local ? origin.local : (remote && entry.context.remote && entry.context.remote->matches(*remote));
    if (!context_ok) continue;
    // Either label is enough, and an empty pattern list counts as no match. With windows {"main"}
    // and no webviews, a call from a window labelled "other" gets nothing, even if its webview is
    // labelled "main".
    bool window_ok = false;
    for (const auto& w : entry.windows) window_ok = window_ok || label_matches(w, window_label);
    bool webview_ok = false;
    for (const auto& w : entry.webviews) webview_ok = webview_ok || label_matches(w, webview_label);
    if (window_ok || webview_ok) out.push_back(&entry);
  }
  // A returned list therefore holds at least one entry; refusal has the single form of no value.
  if (out.empty()) return std::nullopt;
  return out;
}

bool PermissionTable::is_denied(std::string_view key) const { return denied_.contains(key); }

// The pointer refers into the table and is null for an unknown id; build fills only id 1.
const ScopeRecord* PermissionTable::scope(std::uint32_t id) const {
  auto it = scopes_.find(id);
  return it == scopes_.end() ? nullptr : &it->second;
}

const ScopeRecord* PermissionTable::global_scope(std::string_view family) const {
  auto it = global_scopes_.find(family);
  return it == global_scopes_.end() ? nullptr : &it->second;
}

// Counts keys, not entries: the break stops at a key's first local entry, so
// "plugin:window|minimize", which has two, adds one.
std::size_t PermissionTable::local_key_count() const {
  std::size_t n = 0;
  for (const auto& [key, list] : allowed_)
    for (const auto& e : list)
      if (e.context.local) {
        ++n;
        break;
      }
  return n;
}

// Counts the same way for remote entries. Only the kHostedApp keys have any, three each, so the
// result is 13.
std::size_t PermissionTable::remote_key_count() const {
  std::size_t n = 0;
  for (const auto& [key, list] : allowed_)
    for (const auto& e : list)
      if (!e.context.local) {
        ++n;
        break;
      }
  return n;
}

}  // namespace corvella::config
