/*
 * Assembles the application context from built-in values: window, security policy, development
 * URL, plugin settings, package details, icon and start-up scripts. The configuration is filled
 * first, the package details are copied out of it, and both are then moved into the result
 * together with the grant table and the caller's assets. A URL or version that does not parse ends
 * the build with an error.
 */
#include <cstdlib>
#include <stdexcept>

#include <glib.h>

#include "context/application_context.hpp"
#include "context/settings.hpp"
#include "global_api_scripts.hpp"

namespace context {

// 32 by 32 pixels of four bytes each, 4096 bytes in all.
extern const std::uint8_t default_window_icon_rgba[32 * 32 * 4];

namespace {

// 'wasm-unsafe-eval' lets the page compile WebAssembly without opening eval to scripts. Images
// need `asset:` for the thumbnails served through the local file protocol.
constexpr const char* content_security_policy =
    "default-src 'self' https:; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: https:; connect-src 'self' https: ws: wss:; "
    // the engraved score's SVG carries its music text font inline
    "font-src 'self' https: data:";

base::Result<ParsedUrl> parse_url(const char* text) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(text, G_URI_FLAGS_NONE, &error);
  if (!uri) return base::fail(error->message);
  return ParsedUrl{text, g_uri_get_scheme(uri), g_uri_get_host(uri) ? g_uri_get_host(uri) : "", g_uri_get_port(uri),
                   g_uri_get_path(uri)};
}

}  // namespace

base::Result<ApplicationContext> build_context(std::unique_ptr<AssetSource> assets) {
#ifdef OMR_TEST_HOOKS
  // Setting the variable is enough; its value is not looked at.
  if (std::getenv("OMR_TEST_FAIL_CONTEXT")) return base::fail("context build failed on request of the test");
#endif
  ApplicationConfig config;
  config.app_name = "澄岚曲谱";
  config.version = "0.2.1";
  config.identifier = "com.melvar.omr";

  WindowSettings window;
  window.label = "main";
  window.url = "index.html";
  window.title = "澄岚曲谱";
  window.width = 1200;
  window.height = 800;
  window.min_width = 900;
  window.min_height = 600;
  window.developer_tools = true;
  config.windows.push_back(window);

  config.security.content_security_policy = content_security_policy;
  // The page's thumbnails are served from the application data directory (asset://localhost/…).
  config.security.local_file_protocol = {true, {"$APPDATA/**"}};
  config.inject_global_api = true;

  auto dev_url = parse_url("http://localhost:1420/");
  if (!dev_url) return dev_url.error();
  config.build = {dev_url.value(), "../dist"};
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.external_programs = {"sidecar-dist/omr-sidecar"};

  using Json = nlohmann::ordered_json;
  Json desktop = Json::object();
  desktop["schemes"] = Json::array({"melvar-omr", "melvar-omr-dev"});
  Json deep_link = Json::object();
  deep_link["desktop"] = std::move(desktop);
  Json updater = Json::object();
  updater["active"] = true;
  // The fields in double braces are stored as they stand; nothing here fills them in.
  updater["endpoints"] = Json::array(
      {std::string("https://") + settings::update_host + "/api/updater/{{target}}/{{arch}}/{{current_version}}"});
  updater["pubkey"] = settings::updater_pubkey;
  config.plugins["deep-link"] = deep_link;
  config.plugins["updater"] = updater;

  auto version = parse_semantic_version(*config.version);
  if (!version) return version.error();
  // Reads the name and version from `config`, so it must come before the move in the return
  // statement.
  PackageDetails package{*config.app_name, version.value(), "melvar", "澄岚曲谱桌面端 - 本地智能乐谱识别",
                         "melvar-omr-desktop"};

  // The width and height must agree with the array size declared above.
  WindowIcon icon{32, 32, default_window_icon_rgba};
  std::vector<std::string_view> scripts;
  if (config.inject_global_api) scripts.assign(std::begin(global_api_scripts), std::end(global_api_scripts));
  return ApplicationContext{std::move(config), std::move(package), build_grant_table(), std::move(assets), icon,
                            std::move(scripts)};
}

}  // namespace context
