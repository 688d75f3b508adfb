#include "context/grants.hpp"

#include <initializer_list>
#include <string>

#include "context/engine_file.hpp"
#include "context/settings.hpp"

namespace context {
namespace {

using nlohmann::json;

// Operations granted once, without a scope.
constexpr const char* granted_once[] = {
    "app.version", "app.name", "app.identifier", "app.bundle_type", "app.shell_version",
    "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
    "webview.get_all_webviews", "webview.position", "webview.size", "webview.toggle_devtools",
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname", "path.extname",
    "path.basename", "path.is_absolute",
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
    "menu.remove_at", "menu.items", "menu.get", "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.set_as_help_menu", "menu.set_as_windows_menu", "menu.text", "menu.set_text", "menu.is_enabled",
    "menu.set_enabled", "menu.set_accelerator", "menu.is_checked", "menu.set_checked", "menu.set_icon",
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
    "tray.set_title", "tray.set_visible", "tray.set_temp_dir", "tray.set_icon_as_template",
    "tray.set_icon_with_template", "tray.set_show_menu_on_left_click",
    "resources.close",
    "deep_link.current",
    "dialog.message", "dialog.open", "dialog.save",
    "process.kill", "process.write_stdin",
    "process_control.exit", "process_control.restart",
    "sql.execute", "sql.select",
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    // The token store is ours: the account token in the desktop's secret store.
    "token_store.get", "token_store.set", "token_store.clear",
};

// Operations granted twice; both grants are equal.
constexpr const char* granted_twice[] = {
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    "window.get_all_windows", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized", "window.is_maximized",
    "window.is_focused", "window.is_decorated", "window.is_resizable", "window.is_maximizable",
    "window.is_minimizable", "window.is_closable", "window.is_visible", "window.is_enabled",
    "window.is_always_on_top", "window.title", "window.current_monitor", "window.primary_monitor",
    "window.available_monitors", "window.monitor_from_point", "window.cursor_position", "window.theme",
    "window.activity_name", "window.scene_identifier", "window.toggle_maximize",
    "process.open",
};

struct Scoped {
  const char* operation;
  std::uint64_t scope;
};

constexpr Scoped scoped[] = {
    {"fs.write_text_file", 1}, {"fs.write_file", 2}, {"fs.open", 2}, {"fs.write", 2},
    {"fs.read_text_file", 3},  {"fs.exists", 4},     {"fs.mkdir", 5},
    {"process.run", 6},        {"process.spawn", 7},
    {"http.create", 8},        {"http.cancel", 9},   {"http.send", 10}, {"http.read_body", 11},
    {"http.cancel_body", 12},
};

json file(const char* pattern) { return {{"path", pattern}}; }

// Each entry names the only variables a call may add to its environment; the opener takes one target.
std::vector<json> program_entries() {
  const json engine_env = {"OMR_MODEL_DIR", "OMR_DEVICE"};
  return {
      {{"name", "omr-sidecar"}, {"sidecar", true}, {"args", true}, {"env", engine_env}},
      {{"name", "omr-sidecar-bin"},
       {"cmd", std::string("$RESOURCE/") + engine_dir + "/" + engine_file},
       {"args", true},
       {"env", engine_env}},
      {{"name", "open"}, {"cmd", opener_program}, {"args", json::array({{{"kind", "open-target"}}})}, {"env", json::array()}},
  };
}

json account_url() { return {{"url", std::string("https://") + settings::account_host + "/*"}}; }

}  // namespace

GrantTable build_grant_table() {
  GrantTable table;
  const Grant main_window{true, {"main"}, {}, std::nullopt};
  auto with_scope = [&](std::uint64_t id) {
    Grant grant = main_window;
    grant.scope = id;
    return grant;
  };

  for (const char* op : granted_once) table.allow_list[op] = {main_window};
  for (const char* op : granted_twice) table.allow_list[op] = {main_window, main_window};
  for (const auto& [op, scope] : scoped) table.allow_list[op] = {with_scope(scope)};

  table.scopes[1].allow = {file("$DOWNLOAD/**"), file("$DOCUMENT/**"), file("$TEMP/**"), file("$APPDATA/**")};
  for (std::uint64_t id : {2, 3, 4, 5}) table.scopes[id].allow = {file("$APPDATA/**")};
  for (std::uint64_t id : {6, 7}) table.scopes[id].allow = program_entries();
  for (std::uint64_t id = 8; id <= 12; ++id) table.scopes[id].allow = {account_url()};
  return table;
}

}  // namespace context
