#pragma once
// Every operation the page may name, in one table: its grants, its scope and whether this platform offers
// it. The grant table, the facilities' registrations, the start-up check and the global page interface
// all read it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace context {

struct OperationEntry {
  std::string_view key;                // "facility.operation", as the page's bridge sends it
  std::uint8_t grants = 1;             // equal grants for the window `main`, local origin; 0: refused
  std::optional<std::uint64_t> scope;  // the scope each grant names
  bool offered = true;                 // false: granted, but no handler here (the call is refused)

  constexpr std::string_view facility() const { return key.substr(0, key.find('.')); }
  constexpr std::string_view operation() const { return key.substr(key.find('.') + 1); }
};

namespace catalogue_rows {
inline constexpr std::uint8_t twice = 2;
inline constexpr std::uint8_t refused = 0;
// Granted, but with no handler on this platform: the call is refused.
constexpr OperationEntry not_offered(std::string_view key, std::uint8_t grants = 1) { return {key, grants, {}, false}; }

// Within a facility, rows keep the order of its page-interface methods.
inline constexpr OperationEntry operation_catalogue[] = {
    // The shell's core modules.
    {"app.version"}, {"app.name"}, {"app.identifier"}, {"app.bundle_type"}, {"app.shell_version"},
    {"app.supports_multiple_windows"}, {"app.register_listener"}, {"app.remove_listener"},
    {"event.listen", twice}, {"event.unlisten", twice}, {"event.emit", twice}, {"event.emit_to", twice},
    {"window.get_all_windows", twice}, {"window.scale_factor", twice}, {"window.inner_position", twice},
    {"window.outer_position", twice}, {"window.inner_size", twice}, {"window.outer_size", twice},
    {"window.is_fullscreen", twice}, {"window.is_minimized", twice}, {"window.is_maximized", twice},
    {"window.is_focused", twice}, {"window.is_decorated", twice}, {"window.is_resizable", twice},
    {"window.is_maximizable", twice}, {"window.is_minimizable", twice}, {"window.is_closable", twice},
    {"window.is_visible", twice}, {"window.is_enabled", twice}, {"window.is_always_on_top", twice},
    {"window.title", twice}, {"window.current_monitor", twice}, {"window.primary_monitor", twice},
    {"window.available_monitors", twice}, {"window.monitor_from_point", twice}, {"window.cursor_position", twice},
    {"window.theme", twice},
    // Mobile-only queries.
    not_offered("window.activity_name", twice), not_offered("window.scene_identifier", twice),
    {"window.toggle_maximize", twice},
    {"webview.get_all_webviews"}, {"webview.position"}, {"webview.size"}, {"webview.toggle_devtools"},
    {"path.resolve_directory"}, {"path.resolve"}, {"path.normalize"}, {"path.join"}, {"path.dirname"},
    {"path.extname"}, {"path.basename"}, {"path.is_absolute"},
    // Images, menus and tray icons: granted, not offered by this host.
    not_offered("image.new"), not_offered("image.from_bytes"), not_offered("image.from_path"),
    not_offered("image.rgba"), not_offered("image.size"),
    not_offered("menu.new"), not_offered("menu.create_default"), not_offered("menu.append"),
    not_offered("menu.prepend"), not_offered("menu.insert"), not_offered("menu.remove"),
    not_offered("menu.remove_at"), not_offered("menu.items"), not_offered("menu.get"), not_offered("menu.popup"),
    not_offered("menu.set_as_app_menu"), not_offered("menu.set_as_window_menu"),
    not_offered("menu.set_as_help_menu"), not_offered("menu.set_as_windows_menu"), not_offered("menu.text"),
    not_offered("menu.set_text"), not_offered("menu.is_enabled"), not_offered("menu.set_enabled"),
    not_offered("menu.set_accelerator"), not_offered("menu.is_checked"), not_offered("menu.set_checked"),
    not_offered("menu.set_icon"),
    not_offered("tray.new"), not_offered("tray.get_by_id"), not_offered("tray.remove_by_id"),
    not_offered("tray.set_icon"), not_offered("tray.set_menu"), not_offered("tray.set_tooltip"),
    not_offered("tray.set_title"), not_offered("tray.set_visible"), not_offered("tray.set_temp_dir"),
    not_offered("tray.set_icon_as_template"), not_offered("tray.set_icon_with_template"),
    not_offered("tray.set_show_menu_on_left_click"),
    {"resources.close"},
    // The facilities.
    {"deep_link.current"},
    {"dialog.message"}, {"dialog.open"}, {"dialog.save"},
    {"fs.write_text_file", 1, 1}, {"fs.write_file", 1, 2}, {"fs.open", 1, 2}, {"fs.write", 1, 2},
    {"fs.read_text_file", 1, 3}, {"fs.exists", 1, 4}, {"fs.mkdir", 1, 5},
    {"http.create", 1, 8}, {"http.cancel", 1, 9}, {"http.send", 1, 10}, {"http.read_body", 1, 11},
    {"http.cancel_body", 1, 12},
    {"process.run", 1, 6}, {"process.spawn", 1, 7}, {"process.kill"}, {"process.write_stdin"},
    {"process.open", twice},
    {"process_control.exit"}, {"process_control.restart"},
    // Loading and closing a database are refused, so the page opens none.
    {"sql.load", refused}, {"sql.execute"}, {"sql.select"}, {"sql.close", refused},
    {"updater.check"}, {"updater.download"}, {"updater.install"}, {"updater.download_and_install"},
    // Ours: the account token in the desktop's secret store.
    {"token_store.get"}, {"token_store.set"}, {"token_store.clear"},
};
}  // namespace catalogue_rows
using catalogue_rows::operation_catalogue;

// Where a facility's methods appear in the global page interface (`window.__OMR__`).
enum class PageInterface {
  core,        // a member of the global object itself
  by_hand,     // written out in the global object's script
  own_script,  // added by a script of its own, after the global object
  none,
};

struct FacilityEntry {
  std::string_view key;       // the operations' prefix
  std::string_view property;  // its name on the global object, when it has one
  PageInterface page;
};

// In the order of the global object's members and of the facilities' scripts.
inline constexpr FacilityEntry facility_catalogue[] = {
    {"app", "app", PageInterface::core},
    {"event", "event", PageInterface::by_hand},
    {"window", "window", PageInterface::core},
    {"webview", "webview", PageInterface::core},
    {"path", "path", PageInterface::core},
    {"image", "image", PageInterface::core},
    {"menu", "menu", PageInterface::core},
    {"tray", "tray", PageInterface::core},
    {"resources", "resources", PageInterface::core},
    {"deep_link", "deepLink", PageInterface::own_script},
    {"dialog", "dialog", PageInterface::own_script},
    {"fs", "fs", PageInterface::own_script},
    {"http", "http", PageInterface::own_script},
    {"process_control", "processControl", PageInterface::own_script},
    {"process", "process", PageInterface::own_script},
    {"sql", "sql", PageInterface::own_script},
    {"updater", "updater", PageInterface::own_script},
    {"token_store", {}, PageInterface::none},
};

namespace catalogue_rows {
// Each key once, each under a facility of the table above.
constexpr bool well_formed() {
  for (std::size_t i = 0; i < std::size(operation_catalogue); ++i) {
    const auto& row = operation_catalogue[i];
    bool known = false;
    for (const auto& facility : facility_catalogue) known = known || facility.key == row.facility();
    if (!known || row.key.find('.') == std::string_view::npos || row.grants > 2) return false;
    for (std::size_t j = i + 1; j < std::size(operation_catalogue); ++j)
      if (operation_catalogue[j].key == row.key) return false;
  }
  return true;
}
static_assert(well_formed(), "an operation twice, or under a facility the catalogue does not know");
}  // namespace catalogue_rows

// One row of the catalogue, named at compile time: `"fs.exists"_operation` does not build for a key the
// table does not hold.
class OperationId {
 public:
  constexpr explicit OperationId(std::size_t index) : index_(index) {}
  constexpr const OperationEntry& entry() const { return operation_catalogue[index_]; }
  constexpr std::string_view key() const { return entry().key; }
  constexpr std::size_t index() const { return index_; }
  constexpr bool operator==(const OperationId&) const = default;

 private:
  std::size_t index_;
};

inline constexpr std::size_t operation_count = std::size(operation_catalogue);

// The row of `key`, or nothing: for names that arrive while running.
constexpr std::optional<OperationId> find_operation(std::string_view key) {
  for (std::size_t i = 0; i < operation_count; ++i)
    if (operation_catalogue[i].key == key) return OperationId(i);
  return std::nullopt;
}

namespace literals {
consteval OperationId operator""_operation(const char* text, std::size_t size) {
  auto id = find_operation(std::string_view(text, size));
  if (!id) throw "not an operation of the catalogue";
  return *id;
}
}  // namespace literals

}  // namespace context
