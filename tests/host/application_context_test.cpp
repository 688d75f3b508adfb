// The configuration compiled in, the package details, the default window icon and the global scripts.
#include "context/application_context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <tuple>

#include "context/settings.hpp"

namespace {

// Builds the context on the first call and hands the same object to later callers. The tests only
// read it, so their order does not matter.
const context::ApplicationContext& built() {
  static const context::ApplicationContext context = std::move(context::build_context(nullptr)).value();
  return context;
}

TEST(ApplicationContext, IdentityPackageAndPolicy) {
  const auto& c = built();
  EXPECT_EQ(c.config.app_name, "澄岚曲谱");
  // Counts bytes, not characters: four characters of three UTF-8 bytes each, 4 x 3 = 12.
  EXPECT_EQ(c.config.app_name->size(), 12u);
  EXPECT_EQ(c.config.version, "0.2.1");
  EXPECT_EQ(c.config.identifier, "com.melvar.omr");
  EXPECT_TRUE(c.config.inject_global_api);
  EXPECT_FALSE(c.config.desktop_app_id);
  EXPECT_FALSE(c.config.tray_icon);

  EXPECT_EQ(c.package.name, "澄岚曲谱");
  EXPECT_EQ(c.package.version.text(), "0.2.1");
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 2u);
  EXPECT_EQ(c.package.version.patch, 1u);
  EXPECT_EQ(c.package.description.size(), 48u);
  EXPECT_EQ(c.package.package_name, "melvar-omr-desktop");
  EXPECT_EQ(c.package.authors, "melvar");

  const auto& security = c.config.security;
  EXPECT_EQ(security.content_security_policy,
            "default-src 'self' https:; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: asset: https:; connect-src 'self' https: ws: wss:; font-src 'self' "
            "https: data:");
  EXPECT_EQ(security.content_security_policy.size(), 215u);
  EXPECT_FALSE(security.keep_policy_unmodified);
  EXPECT_TRUE(security.local_file_protocol.enabled);
  EXPECT_EQ(security.local_file_protocol.scope, std::vector<std::string>{"$APPDATA/**"});
  EXPECT_TRUE(security.capability_filter.empty());

  EXPECT_EQ(c.config.build.dev_server_url.scheme, "http");
  EXPECT_EQ(c.config.build.dev_server_url.host, "localhost");
  EXPECT_EQ(c.config.build.dev_server_url.port, 1420);
  EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.config.bundle.external_programs, std::vector<std::string>{"sidecar-dist/omr-sidecar"});
}

TEST(ApplicationContext, TheOneWindow) {
  // An assertion rather than an expectation, because front() on an empty list is undefined.
  ASSERT_EQ(built().config.windows.size(), 1u);
  const auto& w = built().config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "澄岚曲谱");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  // Six settings joined in one check: any one that is set fails it, though the message does not
  // tell which.
  EXPECT_FALSE(w.x || w.center || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar);
  EXPECT_TRUE(w.resizable && w.decorated && w.visible && w.focus && w.closable && w.javascript);
  EXPECT_EQ(w.developer_tools, true);  // requested, not honoured by the window layer
}

TEST(ApplicationContext, PluginSettingsInTheirOrder) {
  // The double-brace placeholders are expected literally: the configuration holds the address
  // unexpanded.
  const std::string endpoint = std::string("https://") + context::settings::update_host +
                               "/api/updater/{{target}}/{{arch}}/{{current_version}}";
  // ordered_json writes keys in the order they were inserted, so comparing the dumped text checks
  // the order of the settings as well as their values.
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["active"] = true;
  updater["endpoints"] = nlohmann::ordered_json::array({endpoint});
  updater["pubkey"] = context::settings::updater_pubkey;
  EXPECT_EQ(built().config.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["melvar-omr","melvar-omr-dev"]}},"updater":)" + updater.dump() + "}");
  // Position 1 is right after the opening brace, so "active" comes first in the expected text and,
  // by the comparison above, in the built one too.
  EXPECT_EQ(updater.dump().find("\"active\""), 1u);
}

TEST(ApplicationContext, SemanticVersions) {
  const char* valid[] = {"0.2.1", "10.20.30", "1.0.0-rc.1+build.5", "1.0.0-alpha", "1.0.0-0.3.7",
                         "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0-0a", "1.0.0+001", "1.0.0+20130313144700",
                         "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD", "0.0.0",
                         "18446744073709551615.0.0"};
  // text() has to give back exactly what was parsed, with nothing normalised: the leading zeros of
  // the build part in 1.0.0+001 survive, and so do the extra hyphens. The last entry has the
  // largest unsigned 64-bit number, 2^64 - 1, as its major part.
  for (const char* text : valid) {
    auto version = context::parse_semantic_version(text);
    ASSERT_TRUE(version) << text;
    EXPECT_EQ(version->text(), text);
  }
  // The first hyphen ends the three numbers and the plus sign ends the pre-release, so the parts
  // are 1, 2, 3, "rc.1" and "b.2", without the separators.
  auto parts = context::parse_semantic_version("1.2.3-rc.1+b.2").value();
  EXPECT_EQ(std::tie(parts.major, parts.minor, parts.patch, parts.pre_release, parts.build),
            std::make_tuple(1ul, 2ul, 3ul, std::string("rc.1"), std::string("b.2")));
  // A purely numeric part may not start with a zero, which rules out 01.2.3 and 0.3.0-01, while
  // 1.0.0-0a above passes because its letter makes it alphanumeric. Empty identifiers, surrounding
  // white space and signs are refused too. The last entry is 2^64, one more than the largest
  // number accepted above, so overflow must be an error and not wrap to 0.
  for (const char* text : {"", "1.2", "1.2.x", "01.2.3", "1.02.3", "1.2.03", "1..3", "v1.2.3", "1.2.3.4",
                           "0.3.0-", "0.3.0+", "0.3.0-+b", "0.3.0-rc.", "0.3.0-.rc", "0.3.0-rc..1", "0.3.0-01",
                           "0.3.0-rc.01", "0.3.0+b.", "0.3.0+b..c", "0.3.0-rc+b+c", "0.3.0-rc_1", "0.3.0-é",
                           " 0.3.0", "0.3.0 ", "0.3.0\n", "-0.3.0", "+0.3.0", "1.2.-3", "18446744073709551616.0.0"})
    EXPECT_FALSE(context::parse_semantic_version(text)) << text;
  // The explicit length of 6 includes the NUL after the five characters of 0.3.0. A view made from
  // the plain literal would stop before it and hold a valid version.
  EXPECT_FALSE(context::parse_semantic_version(std::string_view("0.3.0\0", 6)));
  EXPECT_EQ(context::parse_semantic_version("0.3.0-").error().text, "not a semantic version: 0.3.0-");
}

TEST(ApplicationContext, DefaultWindowIconIsTheBundlesIconAsReadyPixels) {
  const auto& icon = built().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of four bytes each: 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  g_autoptr(GdkPixbuf) png = gdk_pixbuf_new_from_file(OMR_SOURCE_DIR "/icons/32x32.png", nullptr);
  ASSERT_NE(png, nullptr);
  // Without an alpha channel the pixbuf would hold three bytes per pixel and could not be compared
  // with RGBA data byte by byte.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* pixels = gdk_pixbuf_read_pixels(png);
  // Compared row by row because a pixbuf may pad its rows: the file's pixels advance by stride,
  // the icon's by exactly 32 x 4 = 128 bytes.
  for (int y = 0; y < 32; ++y)
    ASSERT_EQ(0, std::memcmp(pixels + y * stride, icon.rgba.data() + y * 128, 128)) << "row " << y;
}

TEST(ApplicationContext, GlobalScriptsDefineTheObjectThenAddToIt) {
  const auto& scripts = built().global_scripts;
  // One script that creates the object and eight that extend it. The loop below relies on this
  // count to stay inside names.
  ASSERT_EQ(scripts.size(), 9u);
  EXPECT_NE(scripts[0].find("window.__OMR__ = {"), std::string_view::npos);
  const char* names[] = {"deepLink", "dialog", "fs", "http", "processControl", "process", "sql", "updater"};
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    // Script 0 is the one that creates the object, so script i belongs to names[i - 1]: script 1
    // adds deepLink, script 8 updater. Each addition is guarded, so it does nothing where the
    // object was not created.
    EXPECT_NE(scripts[i].find("if (window.__OMR__) window.__OMR__." + std::string(names[i - 1]) + " ="),
              std::string_view::npos)
        << scripts[i];
  }
}

}  // namespace
