// The compiled-in context and the local origin that serves its assets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/build_config.hpp"
#include "config/context.hpp"
#include "fake_shell.hpp"
#include "platform/local_origin.hpp"
#include "shell/main_window.hpp"

namespace corvella {
namespace {

const config::Context& context() { return testing::shipped_context(); }

std::string loader_page_source() {
  std::ifstream in(CORVELLA_SOURCE_DIR "/dist/index.html", std::ios::binary);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string token = "__CORVELLA_APP_HOST__";
  for (auto at = page.find(token); at != std::string::npos; at = page.find(token))
    page.replace(at, token.size(), config::build::kAppHost);
  return page;
}

TEST(Context, IdentityAndPackageInformation) {
  const auto& c = context();
  EXPECT_EQ(c.product_name(), "Corvella");
  EXPECT_EQ(c.version(), "1.2.0");
  EXPECT_EQ(c.identifier(), "com.tarnwick.corvella");
  const auto& p = c.package_info();
  EXPECT_EQ(p.name, "Corvella");
  EXPECT_EQ(p.version.to_string(), c.version());
  EXPECT_EQ(p.description, "Corvella desktop app");
  EXPECT_EQ(p.package_name, "corvella-desktop");
  EXPECT_EQ(c.hosts().www, "www." + c.hosts().apex);
}

TEST(Context, ServiceSettingsHoldOnlyTheUpdater) {
  const auto& c = context();
  auto updater = c.service_settings("updater");
  ASSERT_TRUE(updater);
  ASSERT_TRUE(updater->is_object());
  EXPECT_EQ(updater->size(), 3u);
  EXPECT_EQ((*updater)["active"], true);
  ASSERT_TRUE((*updater)["endpoints"].is_array());
  ASSERT_EQ((*updater)["endpoints"].size(), 1u);
  const std::string endpoint = (*updater)["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  const std::string pubkey = (*updater)["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  for (const char* other : {"single-instance", "notification", "opener", "window-state"})
    EXPECT_FALSE(c.service_settings(other)) << other;
}

TEST(Context, DefaultIconIs32By32Rgba) {
  auto icon = context().default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  EXPECT_EQ(icon->rgba.size(), 4096u);
  // Our artwork is drawn in #3676df on a transparent background.
  bool has_brand_pixel = false, has_transparent = false;
  for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
    const auto* px = &icon->rgba[i];
    has_transparent |= px[3] == 0;
    has_brand_pixel |= px[3] == 255 && px[0] == 0x36 && px[1] == 0x76 && px[2] == 0xdf;
  }
  EXPECT_TRUE(has_brand_pixel);
  EXPECT_TRUE(has_transparent);
}

TEST(Context, GlobalScriptsInOrder) {
  const auto scripts = context().global_scripts();
  ASSERT_EQ(scripts.size(), 5u);
  const char* names[] = {"core", "notification", "opener", "updater", "window-state"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(scripts[i].name, names[i]);
    EXPECT_FALSE(scripts[i].source.empty());
  }
  EXPECT_NE(scripts[0].source.find("__CORVELLA__"), std::string_view::npos);
}

TEST(Context, BundleMarkerIs27BytesWithTheBuildSuffix) {
  const auto marker = config::bundle_type_marker();
  EXPECT_EQ(marker.size(), 27u);
  EXPECT_TRUE(marker.ends_with(config::build::kBundleType));
}

TEST(Assets, ExactKeyLookupDecompressesTheLoaderPage) {
  const auto& c = context();
  auto page = c.asset("/index.html");
  ASSERT_TRUE(page);
  const std::string expected = loader_page_source();
  EXPECT_EQ(std::string(page->begin(), page->end()), expected);
  // Every lookup decompresses afresh and yields the same bytes.
  EXPECT_EQ(c.asset("/index.html"), page);
  // The stored form is a Brotli stream smaller than the page.
  const auto stored = config::embedded_assets();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].key, "/index.html");
  EXPECT_LT(stored[0].brotli.size(), expected.size());
  for (const char* key : {"index.html", "/", "", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html"})
    EXPECT_FALSE(c.asset(key)) << key;
}

TEST(Assets, BrotliRejectsACorruptStream) {
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  auto r = config::brotli_decompress(junk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "corrupt Brotli stream");
}

TEST(LocalOrigin, EveryPathAnswersWithTheLoaderPage) {
  const auto& c = context();
  const auto page = *c.asset("/index.html");
  for (const char* path : {"/index.html", "/", "/login", "/login/", "/a/b/c", "/index", "index.html", "/index.html?x=1",
                           "/login#frag", "/%2e%2e/secret", ""}) {
    auto asset = shell::serve_local_asset(c, path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->bytes, page) << path;
    EXPECT_EQ(asset->mime_type, "text/html") << path;
  }
}

TEST(MainWindow, Attributes) {
  const auto o = shell::main_window_options();
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.title, "Corvella");
  // corvella://localhost on Linux, http://corvella.localhost on Windows.
  EXPECT_EQ(o.url, platform::local_origin_text() + "/index.html");
  EXPECT_EQ(o.inner_size.width, 1360);
  EXPECT_EQ(o.inner_size.height, 900);
  ASSERT_TRUE(o.min_inner_size);
  EXPECT_EQ(o.min_inner_size->width, 940);
  EXPECT_EQ(o.min_inner_size->height, 640);
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.visible);
  EXPECT_TRUE(o.focused);
  EXPECT_TRUE(o.resizable);
  EXPECT_FALSE(o.file_drop);
  EXPECT_EQ(o.theme, platform::Theme::Dark);
  ASSERT_TRUE(o.background);
  EXPECT_EQ(o.background->r, 13);
  EXPECT_EQ(o.background->g, 18);
  EXPECT_EQ(o.background->b, 32);
  EXPECT_EQ(o.background->a, 255);
  EXPECT_EQ(o.user_agent.size(), 101u);
  EXPECT_EQ(o.user_agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Corvella-Desktop/0.1");
}

}  // namespace
}  // namespace corvella
