// The application context as the program assembles it at start-up.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "brindlewick/config/app_context.hpp"
#include "shell/image.hpp"

namespace {

using brindlewick::config::build_app_context;

const shell::AppContext& context() {
  static const shell::AppContext built = [] {
    auto result = build_app_context();
    if (!result) ADD_FAILURE() << result.error();
    return std::move(result).value();
  }();
  return built;
}

const std::string kFrontendUrl = std::string("https://") + BRINDLEWICK_TEST_FRONTEND_HOST + "/";

TEST(AppContext, IdentityAndFrontend) {
  const shell::Config& c = context().config;
  EXPECT_EQ(c.product_name, "Brindlewick");
  EXPECT_EQ(c.version, "0.1.9");
  EXPECT_EQ(c.identifier, "io.brindlewick.app");
  EXPECT_FALSE(c.schema);
  EXPECT_FALSE(c.main_binary_name);
  EXPECT_EQ(c.frontend_url, kFrontendUrl);
  EXPECT_EQ(c.dev_url, kFrontendUrl);
  if (std::string(BRINDLEWICK_TEST_FRONTEND_HOST) == "app.brindlewick.io") {
    EXPECT_EQ(c.frontend_url, "https://app.brindlewick.io/");
    EXPECT_EQ(c.frontend_url.size(), 27u);
  }
}

TEST(AppContext, OneMainWindowFramelessTransparentOnTheRootPage) {
  const auto& windows = context().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const shell::WindowConfig& w = windows[0];
  EXPECT_TRUE(w.create);
  const shell::WindowOptions& o = w.options;
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.url, "index.html");  // the shell opens the frontend URL itself for this page
  EXPECT_EQ(o.title, "Brindlewick");
  EXPECT_EQ(o.width, 1500);
  EXPECT_EQ(o.height, 900);
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.decorations);
  // Everything else keeps the shell's defaults.
  const shell::WindowOptions defaults;
  EXPECT_FALSE(o.x);
  EXPECT_FALSE(o.y);
  EXPECT_EQ(o.center, defaults.center);
  EXPECT_EQ(o.resizable, defaults.resizable);
  EXPECT_EQ(o.maximizable, defaults.maximizable);
  EXPECT_EQ(o.minimizable, defaults.minimizable);
  EXPECT_EQ(o.closable, defaults.closable);
  EXPECT_EQ(o.visible, defaults.visible);
  EXPECT_EQ(o.focus, defaults.focus);
  EXPECT_EQ(o.maximized, defaults.maximized);
  EXPECT_EQ(o.fullscreen, defaults.fullscreen);
  EXPECT_EQ(o.always_on_top, defaults.always_on_top);
  EXPECT_EQ(o.skip_taskbar, defaults.skip_taskbar);
  EXPECT_EQ(o.shadow, defaults.shadow);
  EXPECT_FALSE(o.icon);
  EXPECT_TRUE(o.resizable && o.visible && o.focus && !o.center);
}

TEST(AppContext, FlagsSecurityAndBundle) {
  const shell::Config& c = context().config;
  EXPECT_TRUE(c.app.macos_private_api);
  EXPECT_FALSE(c.app.with_global_script);
  EXPECT_FALSE(c.app.identifier_as_toolkit_id);
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.keep_own_csp);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_TRUE(c.security.headers.empty());
  EXPECT_EQ(c.capabilities, std::vector<std::string>{"default"});
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, ServiceSettingsAreDeepLinkAndUpdaterOnly) {
  const auto& plugins = context().config.plugins;
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop": {"schemes": ["brindlewick"]}})"));

  const nlohmann::json& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  const std::string endpoint = std::string("https://") + BRINDLEWICK_TEST_UPDATE_HOST + "/api/latest-release-meta-data";
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({endpoint}));
  if (std::string(BRINDLEWICK_TEST_UPDATE_HOST) == "updates.brindlewick.io") {
    EXPECT_EQ(updater.at("endpoints").at(0), "https://updates.brindlewick.io/api/latest-release-meta-data");
    EXPECT_EQ(updater.at("endpoints").at(0).get<std::string>().size(), 59u);
  }

  const std::string pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey, BRINDLEWICK_TEST_UPDATER_PUBKEY);
  EXPECT_EQ(pubkey.size(), 152u);
}

// The updater key is the Base64 of a minisign public-key file: a comment line that names the key
// id, then Base64("Ed" + key id + Ed25519 public key).
TEST(AppContext, UpdaterKeyIsAMinisignPublicKeyFile) {
  ASSERT_GE(sodium_init(), 0);
  auto decode = [](const std::string& text) {
    std::string out(text.size(), '\0');
    size_t size = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    out.resize(size);
    return out;
  };
  const std::string file = decode(context().config.plugins.at("updater").at("pubkey").get<std::string>());
  const size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = file.substr(0, newline);
  ASSERT_TRUE(comment.starts_with("untrusted comment: minisign public key ")) << comment;
  std::string key_line = file.substr(newline + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  const std::string key = decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment's key id is the key's own (little-endian bytes, written in hexadecimal).
  uint64_t id = 0;
  for (int i = 9; i >= 2; --i) id = (id << 8) | static_cast<unsigned char>(key[static_cast<size_t>(i)]);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(id));
  EXPECT_EQ(comment.substr(std::string("untrusted comment: minisign public key ").size()), hex);
}

TEST(AppContext, PackageInformation) {
  const shell::PackageInfo& p = context().package_info;
  EXPECT_EQ(p.name, "Brindlewick");
  EXPECT_EQ(p.version, (shell::SemVer{0, 1, 9, "", ""}));
  EXPECT_EQ(p.authors, BRINDLEWICK_TEST_AUTHORS);
  EXPECT_EQ(p.description, BRINDLEWICK_TEST_DESCRIPTION);
  EXPECT_EQ(p.crate_name, "Brindlewick");
  if (std::string(BRINDLEWICK_TEST_AUTHORS) == "Marisol") {
    EXPECT_EQ(p.authors.size(), 7u);
    EXPECT_EQ(p.description.size(), 29u);
  }
  // It compares as 0.1.9: below 0.1.10 and 0.2.0.
  EXPECT_LT(shell::compare(p.version, shell::SemVer::parse("0.1.10").value()), 0);
  EXPECT_LT(shell::compare(p.version, shell::SemVer::parse("0.2.0").value()), 0);
}

TEST(AppContext, IconsScriptsAndAssets) {
  const shell::AppContext& c = context();
  EXPECT_FALSE(c.app_icon);
  EXPECT_FALSE(c.tray_icon);
  EXPECT_TRUE(c.global_scripts.empty());

  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 33u);
  EXPECT_EQ(c.default_window_icon->height, 33u);
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4356u);
  // Used in place: every assembly refers to the same constant bytes.
  auto again = build_app_context();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->default_window_icon->rgba.data(), c.default_window_icon->rgba.data());
  // The same pixels as the icon's source image.
  const std::string path = std::string(BRINDLEWICK_TEST_SOURCE_DIR) + "/icons/window-icon-33.png";
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> png(1 << 16);
  png.resize(std::fread(png.data(), 1, png.size(), f));
  std::fclose(f);
  auto decoded = shell::decode_png(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(std::equal(decoded->rgba.begin(), decoded->rgba.end(), c.default_window_icon->rgba.begin(),
                         c.default_window_icon->rgba.end()));

  ASSERT_TRUE(c.assets);
  for (const char* page : {"index.html", "", "/", "tray", "assets/app.js"}) EXPECT_FALSE(c.assets->get(page)) << page;
  EXPECT_TRUE(c.assets->iterate().empty());
  EXPECT_TRUE(c.assets->csp_hashes().empty());
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

TEST(TrayIcon, TemplateImageOf38PixelsAt144DpiDrawnInAlpha) {
  const std::span<const uint8_t> png = brindlewick::config::tray_icon_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 1, 3), "PNG");
  std::map<std::string, std::vector<uint8_t>> chunks;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t length = be32(&png[pos]);
    chunks[std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4)].assign(&png[pos + 8], &png[pos + 8] + length);
    pos += 12 + length;
  }
  ASSERT_TRUE(chunks.contains("IHDR"));
  const auto& ihdr = chunks["IHDR"];
  EXPECT_EQ(be32(&ihdr[0]), 38u);
  EXPECT_EQ(be32(&ihdr[4]), 38u);
  EXPECT_EQ(ihdr[8], 8);   // bits per channel
  EXPECT_EQ(ihdr[9], 6);   // RGBA
  EXPECT_EQ(ihdr[12], 0);  // not interlaced
  ASSERT_TRUE(chunks.contains("pHYs"));
  EXPECT_EQ(be32(&chunks["pHYs"][0]), 5669u);
  EXPECT_EQ(be32(&chunks["pHYs"][4]), 5669u);
  EXPECT_EQ(chunks["pHYs"][8], 1);  // per metre
  EXPECT_TRUE(chunks.contains("sRGB"));
  EXPECT_TRUE(chunks.contains("gAMA"));

  auto image = shell::decode_png(png);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 38u);
  size_t visible = 0;
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    if (image->rgba[i + 3] == 0) continue;
    ++visible;
    EXPECT_NEAR(image->rgba[i], 82, 4);
    EXPECT_NEAR(image->rgba[i + 1], 13, 4);
    EXPECT_NEAR(image->rgba[i + 2], 194, 4);
  }
  EXPECT_GT(visible, 38u * 38u / 3);
  // A transparent border around the mark.
  for (uint32_t x = 0; x < 38; ++x) EXPECT_EQ(image->rgba[x * 4 + 3], 0) << "top row, x " << x;
}

// The inputs are constants, so assembly cannot fail with the built-in ones; each check is shown
// with one part broken on purpose.
TEST(AppContextAssembly, FailsWithAReportNamingTheBrokenPart) {
  struct Case {
    const char* name;
    void (*spoil)(brindlewick::config::ContextParts&);
    const char* expected;
  };
  const Case cases[] = {
      {"frontend URL", [](auto& p) { p.config.frontend_url = "https://exa mple.com/"; }, "the frontend URL \"https://exa mple.com/\" does not parse"},
      {"development URL", [](auto& p) { p.config.dev_url = "not a url"; }, "the development URL \"not a url\" does not parse"},
      {"version", [](auto& p) { p.version = "0.1"; }, "the package version \"0.1\" is not a semantic version"},
      {"window pattern",
       [](auto& p) { p.permissions.allowed_commands.begin()->second.front().windows = {"[main"}; },
       "the permission set does not hold: window pattern of "},
  };
  for (const Case& c : cases) {
    auto parts = brindlewick::config::built_in_parts();
    c.spoil(parts);
    std::ostringstream report;
    auto result = brindlewick::config::assemble_app_context(std::move(parts), report);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.expected), std::string::npos) << c.name << ": " << result.error();
    EXPECT_EQ(report.str(), "failed to build the application context: " + result.error() + "\n") << c.name;
  }
}

}  // namespace
