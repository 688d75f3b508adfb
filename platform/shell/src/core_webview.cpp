// webview.*: the one web view of the window.
#include <webkit2/webkit2.h>

#include "core_modules.hpp"
#include "main_window.hpp"

namespace shell {

using namespace context::literals;

void register_webview_module(OperationRegistry& ops, WindowLookup lookup) {
  // The window is looked up on each call and not at registration, so the module can be registered
  // before the window exists. Calls that come too early are rejected.
  auto with_view = [lookup](std::function<void(MainWindow&, Reply&)> body) {
    return [lookup, body](Call, Reply reply) {
      MainWindow* window = lookup();
      if (!window) return reply.reject("窗口尚未创建");
      body(*window, reply);
    };
  };
  ops.add_operation("webview.get_all_webviews"_operation, with_view([](MainWindow& w, Reply& reply) {
                      // The window has one web view, so a single entry carries the same label for
                      // both.
                      reply.resolve(Json::array({{{"label", w.label()}, {"windowLabel", w.label()}}}));
                    }));
  ops.add_operation("webview.position"_operation, with_view([](MainWindow& w, Reply& reply) {
                      int x = 0, y = 0;
                      // Translates the view's own origin into window coordinates, so the answer is
                      // relative to the window and not to the screen.
                      gtk_widget_translate_coordinates(GTK_WIDGET(w.web_view()), GTK_WIDGET(w.window()), 0, 0, &x, &y);
                      int factor = gtk_widget_get_scale_factor(GTK_WIDGET(w.window()));
                      // GTK counts in logical pixels and the page gets device pixels: x 10 at
                      // factor 2 is sent as 20.
                      reply.resolve({{"x", x * factor}, {"y", y * factor}});
                    }));
  ops.add_operation("webview.size"_operation, with_view([](MainWindow& w, Reply& reply) {
                      GtkAllocation a;
                      gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
                      int factor = gtk_widget_get_scale_factor(GTK_WIDGET(w.window()));
                      reply.resolve({{"width", a.width * factor}, {"height", a.height * factor}});
                    }));
  ops.add_operation("webview.toggle_devtools"_operation, with_view([](MainWindow& w, Reply& reply) {
                      WebKitSettings* settings = webkit_web_view_get_settings(w.web_view());
                      // WebKit offers the inspector only with developer extras enabled, so the
                      // call is refused before the inspector is touched.
                      if (!webkit_settings_get_enable_developer_extras(settings))
                        return reply.reject("此窗口未启用开发者工具");
                      WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.web_view());
                      // An inspector in a window of its own is not attached but does have a web
                      // view, so both tests are needed to tell that it is open.
                      if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
                        webkit_web_inspector_close(inspector);
                      else
                        webkit_web_inspector_show(inspector);
                      reply.resolve(nullptr);
                    }));
}

}  // namespace shell
