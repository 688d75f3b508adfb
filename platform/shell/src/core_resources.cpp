// resources.*: closing what the page holds by id; image, menu and tray, which this host does not offer.
#include "core_modules.hpp"

namespace shell {

void register_resources_module(Runtime& rt) {
  rt.add_operation("resources.close", [&rt](Call call, Reply reply) {
    auto rid = arg<std::uint64_t>(call.command, call.args, "rid");
    if (!take(rid, reply)) return;
    auto closed = rt.resources().close(*rid);
    if (!closed) return reply.reject(closed.error().text);
    reply.resolve(nullptr);
  });
}

void register_unavailable_modules(Runtime& rt) {
  static constexpr const char* operations[] = {
      "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
      "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
      "menu.remove_at", "menu.items", "menu.get", "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu",
      "menu.set_as_help_menu", "menu.set_as_windows_menu", "menu.text", "menu.set_text", "menu.is_enabled",
      "menu.set_enabled", "menu.set_accelerator", "menu.is_checked", "menu.set_checked", "menu.set_icon",
      "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
      "tray.set_title", "tray.set_visible", "tray.set_temp_dir", "tray.set_icon_as_template",
      "tray.set_icon_with_template", "tray.set_show_menu_on_left_click",
      // Mobile platforms only.
      "window.activity_name", "window.scene_identifier",
  };
  for (const char* op : operations)
    rt.add_operation(op, [](Call call, Reply reply) { reply.reject(unavailable(call.command)); });
}

}  // namespace shell
