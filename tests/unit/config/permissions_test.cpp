// The page bridge's permission table: which keys, in which order, for which origins.
// The expected grants are written out here from the product's grant lists, apart from
// the table's own source, so a slip in either shows up as a difference.
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/url.hpp"

namespace corvella::config {
namespace {

constexpr std::string_view kAppHost = "app.corvella.app";
constexpr std::string_view kApexHost = "corvella.app";

// clang-format off: the key lists are laid out by hand, a family to a block.
// Capability `hosted-app`, in its own order.
const std::vector<std::string> kRemoteKeys = {
    "plugin:window|minimize",         "plugin:window|maximize",
    "plugin:window|unmaximize",       "plugin:window|toggle_maximize",
    "plugin:window|is_maximized",     "plugin:window|close",
    "plugin:window|start_dragging",   "plugin:window|internal_toggle_maximize",
    "plugin:window|set_badge_count",  "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission", "plugin:notification|notify",
    "plugin:opener|open_url",
};
// Of those, the ones `local-pages` grants as well.
const std::set<std::string> kShared = {
    "plugin:window|minimize",       "plugin:window|is_maximized",
    "plugin:window|close",          "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize", "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission", "plugin:notification|notify",
    "plugin:opener|open_url",
};

struct Family {
  std::string name;
  std::vector<std::string> ops;
};
// Capability `local-pages` without the shared keys above.
const std::vector<Family> kLocalOnly = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "list_channels", "permission_state", "register_action_types",
                      "register_listener", "remove_active", "show"}},
    {"opener", {"reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "hide", "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated",
                "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_minimizable", "is_minimized",
                "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "show", "theme", "title",
                "unminimize"}},
};
// clang-format on

std::set<std::string> local_pages_keys() {
  std::set<std::string> keys(kShared);
  for (const auto& f : kLocalOnly)
    for (const auto& op : f.ops) keys.insert("plugin:" + f.name + "|" + op);
  return keys;
}

const PermissionTable& table() {
  static const PermissionTable t = [] {
    auto built = PermissionTable::build(kAppHost, kApexHost);
    EXPECT_TRUE(built) << built.error().message;
    return std::move(*built);
  }();
  return t;
}

std::string describe(const GrantEntry& e) {
  std::string s = e.context.local ? "local" : "remote " + (e.context.remote ? e.context.remote->text : "?");
  if (e.scope) s += " scope " + std::to_string(*e.scope);
  return s;
}

std::vector<std::string> describe(const std::vector<GrantEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(describe(e));
  return out;
}

std::vector<std::string> describe(const std::vector<const GrantEntry*>& list) {
  std::vector<std::string> out;
  for (const auto* e : list) out.push_back(describe(*e));
  return out;
}

TEST(PermissionTable, GrantsExactlyTheListedKeys) {
  const auto local_pages = local_pages_keys();
  ASSERT_EQ(local_pages.size(), 121u) << "the expected list itself is off";

  std::set<std::string> local, remote, all;
  for (const auto& [key, entries] : table().entries()) {
    all.insert(key);
    for (const auto& e : entries) (e.context.local ? local : remote).insert(key);
  }
  std::set<std::string> want_local = local_pages;
  want_local.insert(kRemoteKeys.begin(), kRemoteKeys.end());
  const std::set<std::string> want_remote(kRemoteKeys.begin(), kRemoteKeys.end());

  EXPECT_EQ(local, want_local);
  EXPECT_EQ(remote, want_remote);
  EXPECT_EQ(all, want_local) << "a key with no local entry";
  EXPECT_EQ(table().local_key_count(), 125u);
  EXPECT_EQ(table().remote_key_count(), 13u);

  for (const char* never :
       {"plugin:window|set_title", "plugin:window-state|save_window_state", "plugin:window-state|restore_state",
        "plugin:window-state|filename", "plugin:window|set_size", "plugin:window|set_decorations", "plugin:shell|open"})
    EXPECT_FALSE(table().entries().contains(never)) << never;
}

TEST(PermissionTable, EntriesFollowCapabilityThenContextOrder) {
  const std::vector<std::string> hosted = {"local", "remote https://app.corvella.app", "remote https://corvella.app",
                                           "remote http://localhost:3000"};
  const auto local_pages = local_pages_keys();
  for (const auto& [key, entries] : table().entries()) {
    std::vector<std::string> want;
    if (local_pages.contains(key)) want.push_back("local");
    if (std::find(kRemoteKeys.begin(), kRemoteKeys.end(), key) != kRemoteKeys.end())
      want.insert(want.end(), hosted.begin(), hosted.end());
    if (key == "plugin:opener|open_url")
      for (std::size_t i = 1; i < want.size(); ++i) want[i] += " scope 1";
    EXPECT_EQ(describe(entries), want) << key;
    for (const auto& e : entries) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_EQ(e.context.local, !e.context.remote.has_value()) << key;
    }
    EXPECT_FALSE(table().is_denied(key)) << key;
  }
  // The five-entry keys are exactly the ones both capabilities grant.
  std::set<std::string> five;
  for (const auto& [key, entries] : table().entries())
    if (entries.size() == 5) five.insert(key);
  EXPECT_EQ(five, kShared);
}

TEST(PermissionTable, ScopeRecordsForTheOpener) {
  auto urls = [](const std::vector<nlohmann::json>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) {
      EXPECT_EQ(o.size(), 1u) << o.dump();
      out.push_back(o.at("url").get<std::string>());
    }
    return out;
  };
  const ScopeRecord* one = table().scope(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(urls(one->allow), (std::vector<std::string>{"https://*", "http://*", "mailto:*"}));
  EXPECT_TRUE(one->deny.empty());
  const ScopeRecord* global = table().global_scope("opener");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(urls(global->allow), (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(global->deny.empty());
  EXPECT_EQ(table().scope(0), nullptr);
  EXPECT_EQ(table().scope(2), nullptr);
  EXPECT_EQ(table().global_scope("window"), nullptr);
}

TEST(PermissionTable, OpenUrlHandsOverTheMatchingEntriesWithTheirScopes) {
  auto local = table().lookup_grants("plugin:opener|open_url", "main", "main", CallOrigin::make_local());
  ASSERT_TRUE(local);
  EXPECT_EQ(describe(*local), (std::vector<std::string>{"local", "local scope 1"}));
  auto remote = table().lookup_grants("plugin:opener|open_url", "main", "main",
                                      CallOrigin::make_remote("https://corvella.app/pricing"));
  ASSERT_TRUE(remote);
  EXPECT_EQ(describe(*remote), (std::vector<std::string>{"remote https://corvella.app scope 1"}));
}

struct OriginCase {
  const char* url;
  const char* matched;  // the origin text of the entry that matches, or nullptr for none
};

// Scheme and host literal, port literal or default only; the rest is free.
const OriginCase kOrigins[] = {
    {"https://app.corvella.app", "https://app.corvella.app"},
    {"https://app.corvella.app/", "https://app.corvella.app"},
    {"https://app.corvella.app:443/login", "https://app.corvella.app"},
    {"https://app.corvella.app:0443/", "https://app.corvella.app"},
    {"HTTPS://APP.Corvella.App/Deep/Path", "https://app.corvella.app"},
    {"https://app%2Ecorvella.app/", "https://app.corvella.app"},
    {"https://user:secret@app.corvella.app/p?q=1#frag", "https://app.corvella.app"},
    {"https://app.corvella.app/?#", "https://app.corvella.app"},
    {"https://app.corvella.app\\board\\7", "https://app.corvella.app"},
    {"https://corvella.app/", "https://corvella.app"},
    {"https://corvella.app:443", "https://corvella.app"},
    {"http://localhost:3000/", "http://localhost:3000"},
    {"http://LOCALHOST:3000/app?x#y", "http://localhost:3000"},
    {"http://u:p@localhost:3000", "http://localhost:3000"},
    {"https://app.corvella.app:8443/", nullptr},
    {"https://app.corvella.app:444/", nullptr},
    {"http://app.corvella.app/", nullptr},
    {"http://app.corvella.app:443/", nullptr},
    {"wss://app.corvella.app/", nullptr},
    {"https://www.corvella.app/", nullptr},
    {"https://sub.app.corvella.app/", nullptr},
    {"https://evilapp.corvella.app/", nullptr},
    {"https://app.corvella.app.evil.example/", nullptr},
    {"https://app.corvella.app./", nullptr},
    {"https://app.corvella.app@evil.example/", nullptr},
    {"https://evil.example/https://app.corvella.app", nullptr},
    {"https://evil.example/?https://app.corvella.app", nullptr},
    {"blob:https://app.corvella.app/2f1c", nullptr},
    {"http://localhost:3001/", nullptr},
    {"http://localhost/", nullptr},
    {"https://localhost:3000/", nullptr},
    {"http://127.0.0.1:3000/", nullptr},
    {"http://[::1]:3000/", nullptr},
    {"corvella://localhost/index.html", nullptr},
    {"about:blank", nullptr},
    {"", nullptr},
    {"not a url", nullptr},
};

TEST(PermissionTable, RemoteOriginsMatchSchemeHostAndPortOnly) {
  for (const auto& c : kOrigins) {
    SCOPED_TRACE(c.url);
    auto found = table().lookup_grants("plugin:window|minimize", "main", "main", CallOrigin::make_remote(c.url));
    // The same answer when the caller hands over the address already parsed.
    if (auto url = support::Url::parse(c.url)) {
      CallOrigin parsed = CallOrigin::make_remote(c.url);
      parsed.parsed = std::move(*url);
      auto again = table().lookup_grants("plugin:window|minimize", "main", "main", parsed);
      EXPECT_EQ(again ? describe(*again) : std::vector<std::string>{},
                found ? describe(*found) : std::vector<std::string>{});
    }
    if (!c.matched) {
      EXPECT_FALSE(found) << testing::PrintToString(describe(*found));
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(describe(*found), std::vector<std::string>{std::string("remote ") + c.matched});
  }
}

TEST(PermissionTable, ContextsAndWindowLabels) {
  // Local entries never match a remote call and the other way round, whatever the URL says.
  EXPECT_FALSE(table().lookup_grants("plugin:window|hide", "main", "main",
                                     CallOrigin::make_remote("corvella://localhost/index.html")));
  EXPECT_FALSE(table().lookup_grants("plugin:window|hide", "main", "main",
                                     CallOrigin::make_remote("https://app.corvella.app/")));
  auto local = table().lookup_grants(
      "plugin:window|minimize", "main", "main",
      CallOrigin{true, "https://app.corvella.app/", *support::Url::parse("https://app.corvella.app/")});
  ASSERT_TRUE(local);
  EXPECT_EQ(describe(*local), (std::vector<std::string>{"local", "local"}));

  for (const char* label : {"Main", "main ", "main2", "mai", "", "*", "other"}) {
    EXPECT_FALSE(table().lookup_grants("plugin:window|hide", label, "main", CallOrigin::make_local())) << label;
    EXPECT_FALSE(table().lookup_grants("plugin:window|minimize", label, "main",
                                       CallOrigin::make_remote("https://app.corvella.app/")))
        << label;
  }
  // The webview label plays no part: no entry names one.
  EXPECT_FALSE(table().lookup_grants("plugin:window|hide", "other", "main", CallOrigin::make_local()));
  EXPECT_TRUE(table().lookup_grants("plugin:window|hide", "main", "other", CallOrigin::make_local()));
}

TEST(PermissionTable, KeysCompareByteForByte) {
  for (const char* key :
       {"plugin:window|Minimize", "Plugin:window|minimize", "plugin:window|minimize ", " plugin:window|minimize",
        "plugin:window|minimize\n", "plugin:window||minimize", "plugin:window|minimize|", "plugin:Window|minimize",
        "plugin:window:minimize", "plugin:window", "plugin:", "", "window|minimize"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    EXPECT_FALSE(table().lookup_grants(key, "main", "main", CallOrigin::make_local()));
    EXPECT_FALSE(table().lookup_grants(key, "main", "main", CallOrigin::make_remote("https://app.corvella.app/")));
  }
  const std::string with_nul("plugin:window|minimize\0", 23);
  EXPECT_FALSE(table().lookup_grants(with_nul, "main", "main", CallOrigin::make_local()));
}

TEST(OriginPattern, CompilesSchemeHostAndPort) {
  auto app = OriginPattern::compile("https://app.corvella.app");
  ASSERT_TRUE(app) << app.error().message;
  EXPECT_EQ(app->scheme, "https");
  EXPECT_EQ(app->host, "app.corvella.app");
  EXPECT_EQ(app->port, std::nullopt);
  auto dev = OriginPattern::compile("http://localhost:3000");
  ASSERT_TRUE(dev) << dev.error().message;
  EXPECT_EQ(dev->port, 3000);
  auto explicit_default = OriginPattern::compile("https://App.Corvella.App:443/");
  ASSERT_TRUE(explicit_default);
  EXPECT_EQ(explicit_default->host, "app.corvella.app");
  EXPECT_EQ(explicit_default->port, std::nullopt);
  for (const char* bad : {"", "app.corvella.app", "https://", "mailto:x@corvella.app", "https://a:99999"})
    EXPECT_FALSE(OriginPattern::compile(bad)) << bad;
  // A build for other hosts compiles its own patterns.
  auto other = PermissionTable::build("app.example.test", "example.test");
  ASSERT_TRUE(other);
  EXPECT_TRUE(
      other->lookup_grants("plugin:window|minimize", "main", "main", CallOrigin::make_remote("https://example.test/")));
  EXPECT_FALSE(other->lookup_grants("plugin:window|minimize", "main", "main",
                                    CallOrigin::make_remote("https://app.corvella.app/")));
  EXPECT_FALSE(PermissionTable::build("", "corvella.app"));
}

// What the table must say, from the rules alone: local pages get the local keys in the
// main window; remote pages get the remote keys when scheme, host and port (default
// elided) are one of the three origins.
bool oracle(const std::string& key, const std::string& label, const CallOrigin& origin) {
  static const std::set<std::string> local = [] {
    auto k = local_pages_keys();
    k.insert(kRemoteKeys.begin(), kRemoteKeys.end());
    return k;
  }();
  static const std::set<std::string> remote(kRemoteKeys.begin(), kRemoteKeys.end());
  if (label != "main") return false;
  if (origin.local) return local.contains(key);
  if (!remote.contains(key)) return false;
  auto url = support::Url::parse(origin.url);
  if (!url) return false;
  const std::string triple = std::string(url->scheme()) + "|" + url->hostname() + "|" + url->port();
  return triple == "https|app.corvella.app|" || triple == "https|corvella.app|" || triple == "http|localhost|3000";
}

TEST(PermissionTable, RandomCallsNeverPassWhereTheRulesSayNo) {
  std::mt19937_64 rng(0xC0FFEE);  // fixed: a failure must reproduce
  auto pick = [&](const auto& v) -> const auto& {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };

  std::vector<std::string> keys(kRemoteKeys.begin(), kRemoteKeys.end());
  for (const auto& k : local_pages_keys()) keys.push_back(k);
  for (const char* k : {"plugin:window|set_title", "plugin:window-state|save_window_state", "plugin:fs|read_file",
                        "plugin:shell|execute", "get_thing", "plugin:__CORVELLA_CHANNEL__|fetch"})
    keys.emplace_back(k);
  const std::vector<std::string> schemes = {"https", "http", "HTTPS", "wss", "corvella", "file", "blob:https"};
  const std::vector<std::string> hosts = {
      "app.corvella.app",    "corvella.app",           "www.corvella.app",   "localhost",
      "APP.CORVELLA.APP",    "app.corvella.app.",      "x.app.corvella.app", "127.0.0.1",
      "app%2ecorvella.app",  "corvella.app.evil.test", "evil.test",          "[::1]",
      "xn--app-corvella.app"};
  const std::vector<std::string> ports = {"",      ":",     ":443",   ":80",    ":3000", ":3001",
                                          ":8443", ":0443", ":03000", ":65536", ":x"};
  const std::vector<std::string> tails = {
      "", "/", "/login", "?a=1", "#f", "/p?q#f", "/%2e%2e/", "\\x", "/https://app.corvella.app"};
  const std::vector<std::string> users = {"", "u@", "u:p@", "app.corvella.app@", "@"};
  const std::vector<std::string> labels = {"main", "main", "main", "Main", "", "main2", "*"};
  const std::string noise = "ab:/|.%@#?\\ -_Zz09";

  int allowed = 0, refused = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string key = pick(keys);
    if (chance(15)) {  // one byte changed, dropped or added
      const auto at = std::uniform_int_distribution<std::size_t>(0, key.size())(rng);
      const char c = pick(noise);
      switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0:
          if (at < key.size()) key[at] = c;
          break;
        case 1:
          if (at < key.size()) key.erase(at, 1);
          break;
        default: key.insert(at, 1, c);
      }
    }
    const std::string label = pick(labels);
    CallOrigin origin = CallOrigin::make_local();
    if (!chance(20))
      origin = CallOrigin::make_remote(pick(schemes) + "://" + pick(users) + pick(hosts) + pick(ports) + pick(tails));

    const bool want = oracle(key, label, origin);
    auto got = table().lookup_grants(key, label, "main", origin);
    ASSERT_EQ(bool(got), want) << "key " << key << " label " << label << " origin "
                               << (origin.local ? "local" : origin.url);
    if (!got) {
      ++refused;
      continue;
    }
    ++allowed;
    for (const auto* e : *got) {
      ASSERT_EQ(e->context.local, origin.local) << key << " " << origin.url;
      if (!origin.local) {
        ASSERT_TRUE(e->context.remote->matches(origin.url));
      }
    }
  }
  // Both outcomes must have been exercised for the run to mean anything.
  EXPECT_GT(allowed, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace corvella::config
