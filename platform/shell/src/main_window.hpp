#pragma once
// The one window: a GTK window holding the web view that shows our page.
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/config.hpp"
#include "shell/access_check.hpp"
#include "shell/events.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/reply.hpp"

namespace shell {

class MainWindow {
 public:
  // A call's header (its JSON text) and, for a call with one, its body as it is.
  using CallHandler =
      std::function<void(std::string header, std::optional<std::string> body, const CallOrigin& origin, Reply reply)>;

  MainWindow(GtkApplication* app, WebKitWebContext* web_context, const context::WindowSettings& settings,
             const context::ApplicationContext& context, bool automation, EventHub& events, CallHandler on_call);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::string& label() const { return label_; }
  void load(const std::string& uri);
  // Whether the view shows our own page (our scheme, host localhost).
  bool page_is_local() const;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_view_destroyed(GtkWidget*, gpointer self);

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GPtr<WebKitUserContentManager> content_;
  EventHub& events_;
  CallHandler on_call_;
};

}  // namespace shell
