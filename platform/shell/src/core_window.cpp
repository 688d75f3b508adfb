// window.*: what the page may ask about its window, and the maximise toggle.
#include <gtk/gtk.h>

#include "core_modules.hpp"
#include "main_window.hpp"

namespace shell {

using namespace context::literals;
namespace {

using WindowQuery = std::function<Json(GtkWindow*)>;

int scale(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Turns GTK's logical units into the device pixels the page gets: point(10, 20, 2) gives x 20 and
// y 40. size does the same for width and height.
Json point(int x, int y, int factor) { return {{"x", x * factor}, {"y", y * factor}}; }
Json size(int width, int height, int factor) { return {{"width", width * factor}, {"height", height * factor}}; }

// A window that is not realized has no GdkWindow. It then reports no flags, and the queries for
// fullscreen, minimized and always-on-top answer false.
GdkWindowState state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The extents include the window manager's decorations, if there are any. Without a GdkWindow the
// rectangle stays all zero.
GdkRectangle frame(GtkWindow* window) {
  GdkRectangle rect{0, 0, 0, 0};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_frame_extents(gdk, &rect);
  return rect;
}

// A missing monitor becomes JSON null, so callers can pass on a null pointer without a test of
// their own.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // The monitor's own factor is used here, not the window's, since the two can differ when
  // monitors are scaled differently.
  int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model may be unknown; the name is then null, as a JSON string cannot be built from a null
  // pointer.
  return {{"name", model ? Json(model) : Json()},
          {"position", point(geometry.x, geometry.y, factor)},
          {"size", size(geometry.width, geometry.height, factor)},
          {"workArea", {{"position", point(work.x, work.y, factor)}, {"size", size(work.width, work.height, factor)}}},
          {"scaleFactor", factor}};
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

// Holds the queries that need nothing but the window. register_window_module turns each row into
// an operation, so another query of this kind takes a row and no handler of its own.
const std::pair<context::OperationId, WindowQuery> queries[] = {
    {"window.scale_factor"_operation, [](GtkWindow* w) { return Json(scale(w)); }},
    {"window.inner_position"_operation,
     [](GtkWindow* w) {
       int x = 0, y = 0;
       // The origin is given in root window coordinates; it stays 0, 0 when there is no GdkWindow
       // yet.
       if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
       return point(x, y, scale(w));
     }},
    {"window.outer_position"_operation,
     [](GtkWindow* w) {
       auto rect = frame(w);
       return point(rect.x, rect.y, scale(w));
     }},
    {"window.inner_size"_operation,
     [](GtkWindow* w) {
       int width = 0, height = 0;
       // This size leaves out the window manager's decorations, which window.outer_size counts.
       gtk_window_get_size(w, &width, &height);
       return size(width, height, scale(w));
     }},
    {"window.outer_size"_operation,
     [](GtkWindow* w) {
       auto rect = frame(w);
       return size(rect.width, rect.height, scale(w));
     }},
    {"window.is_fullscreen"_operation, [](GtkWindow* w) { return Json((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"window.is_minimized"_operation, [](GtkWindow* w) { return Json((state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"window.is_maximized"_operation, [](GtkWindow* w) { return Json(gtk_window_is_maximized(w) != FALSE); }},
    {"window.is_focused"_operation, [](GtkWindow* w) { return Json(gtk_window_is_active(w) != FALSE); }},
    {"window.is_decorated"_operation, [](GtkWindow* w) { return Json(gtk_window_get_decorated(w) != FALSE); }},
    {"window.is_resizable"_operation, [](GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); }},
    {"window.is_maximizable"_operation, [](GtkWindow* w) { return Json(gtk_window_get_resizable(w) != FALSE); }},
    {"window.is_minimizable"_operation, [](GtkWindow*) { return Json(true); }},
    {"window.is_closable"_operation, [](GtkWindow* w) { return Json(gtk_window_get_deletable(w) != FALSE); }},
    {"window.is_visible"_operation, [](GtkWindow* w) { return Json(gtk_widget_is_visible(GTK_WIDGET(w)) != FALSE); }},
    {"window.is_enabled"_operation, [](GtkWindow* w) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE); }},
    {"window.is_always_on_top"_operation, [](GtkWindow* w) { return Json((state(w) & GDK_WINDOW_STATE_ABOVE) != 0); }},
    {"window.title"_operation,
     [](GtkWindow* w) {
       const char* title = gtk_window_get_title(w);
       // GTK returns null for a title that was not set, and the page gets an empty string.
       return Json(title ? title : "");
     }},
    {"window.current_monitor"_operation,
     [](GtkWindow* w) {
       GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
       // The lookup needs a GdkWindow, so a window that is not realized gives null.
       return gdk ? monitor_json(gdk_display_get_monitor_at_window(display_of(w), gdk)) : Json();
     }},
    {"window.primary_monitor"_operation,
     [](GtkWindow* w) {
       GdkMonitor* primary = gdk_display_get_primary_monitor(display_of(w));
       // GDK returns null when no monitor is configured as primary; the first one then stands in,
       // and a display without monitors gives null.
       if (!primary && gdk_display_get_n_monitors(display_of(w)) > 0)
         primary = gdk_display_get_monitor(display_of(w), 0);
       return monitor_json(primary);
     }},
    {"window.available_monitors"_operation,
     [](GtkWindow* w) {
       Json list = Json::array();
       for (int i = 0; i < gdk_display_get_n_monitors(display_of(w)); ++i)
         list.push_back(monitor_json(gdk_display_get_monitor(display_of(w), i)));
       return list;
     }},
    {"window.cursor_position"_operation,
     [](GtkWindow* w) {
       int x = 0, y = 0;
       GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
       // With no seat or no pointer device the position stays 0, 0. The window's scale factor is
       // applied wherever the pointer is.
       if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
         gdk_device_get_position(pointer, nullptr, &x, &y);
       return point(x, y, scale(w));
     }},
    {"window.theme"_operation,
     [](GtkWindow* w) {
       GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(w)));
       gboolean prefer_dark = FALSE;
       g_autofree gchar* theme = nullptr;
       // g_object_get hands over a copy of the theme name, which g_autofree releases. The closing
       // nullptr ends the property list and must stay last.
       g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
       // Either sign is enough: a theme called "Adwaita-dark" counts as dark even with the
       // preference off. The suffix test is case-sensitive.
       bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
       return Json(dark ? "dark" : "light");
     }},
};

}  // namespace

void register_window_module(OperationRegistry& ops, WindowLookup lookup) {
  // Finds the window at call time and rejects the call while there is none. It also passes the
  // call on, because window.monitor_from_point reads arguments from it.
  auto with_window = [lookup](std::function<void(MainWindow&, Call&, Reply&)> body) {
    return [lookup, body](Call call, Reply reply) {
      MainWindow* window = lookup();
      if (!window) return reply.reject("窗口尚未创建");
      body(*window, call, reply);
    };
  };
  ops.add_operation("window.get_all_windows"_operation, with_window([](MainWindow& w, Call&, Reply& reply) {
                      reply.resolve(Json::array({w.label()}));
                    }));
  // Each query is copied into its handler and receives the GtkWindow inside the main window.
  for (const auto& [name, query] : queries)
    ops.add_operation(name, with_window([query = query](MainWindow& w, Call&, Reply& reply) {
                        reply.resolve(query(w.window()));
                      }));
  ops.add_operation("window.monitor_from_point"_operation, with_window([](MainWindow& w, Call& call, Reply& reply) {
                      auto x = arg<double>(call.command, call.args, "x");
                      auto y = arg<double>(call.command, call.args, "y");
                      if (!take(x, reply) || !take(y, reply)) return;
                      int factor = scale(w.window());
                      GdkDisplay* display = display_of(w.window());
                      // The page sends device pixels while monitor geometry is in logical ones, so
                      // the point is divided first: 3000 at factor 2 becomes 1500. The cast drops
                      // the fraction.
                      int lx = static_cast<int>(*x / factor), ly = static_cast<int>(*y / factor);
                      // Only a point that lies on a monitor has one.
                      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                        GdkRectangle g;
                        gdk_monitor_get_geometry(monitor, &g);
                        // The right and bottom edges are excluded, so neighbours do not both
                        // match: with two monitors 1920 wide side by side, lx 1919 lies on the
                        // first and 1920 on the second.
                        if (lx >= g.x && lx < g.x + g.width && ly >= g.y && ly < g.y + g.height)
                          return reply.resolve(monitor_json(monitor));
                      }
                      // Reached when no monitor holds the point; the page gets null and not an
                      // error.
                      reply.resolve(nullptr);
                    }));
  ops.add_operation("window.toggle_maximize"_operation, with_window([](MainWindow& w, Call&, Reply& reply) {
                      // Maximising is a request to the window manager, so the reply says that it
                      // was made, not that the window has already changed.
                      if (gtk_window_is_maximized(w.window())) gtk_window_unmaximize(w.window());
                      else gtk_window_maximize(w.window());
                      reply.resolve(nullptr);
                    }));
}

}  // namespace shell
