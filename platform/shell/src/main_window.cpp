#include "main_window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "context/application_context.hpp"
#include "navigation_policy.hpp"
#include "page_server.hpp"
#include "relay_script.hpp"
#include "script_dialogs.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"

namespace shell {
namespace {

constexpr const char* bridge_world = "omr-bridge";
constexpr const char* handler_name = "omr";

void set_icon(GtkWindow* window, const context::WindowIcon& icon) {
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.rgba.empty()) return;
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                         static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
}

// Size limits, placement and decorations; unset fields keep GTK's defaults (no maximum, not centred).
void apply_window_settings(GtkWindow* window, const context::WindowSettings& settings) {
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry hints{};
  int mask = 0;
  if (settings.min_width || settings.min_height) {
    hints.min_width = static_cast<int>(settings.min_width.value_or(0));
    hints.min_height = static_cast<int>(settings.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (settings.max_width || settings.max_height) {
    hints.max_width = static_cast<int>(settings.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(settings.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (settings.x && settings.y)
    gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  else if (settings.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  if (settings.visible_on_all_workspaces) gtk_window_stick(window);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  gtk_window_set_focus_on_map(window, settings.focus);
}

using MessageReply = GPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A string value as UTF-8, NULs included; anything else as nothing.
std::string utf8_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string(data, size) : std::string();
}

// A JSON result travels as its text, a text result as {text}, an error as {error: text}.
enum class Answer { json, text, error };

// Answers one page message in the message's own script context; on the main thread only.
void answer_message(WebKitScriptMessageReply* reply, JSCContext* values, Answer kind, const std::string& text) {
  if (kind == Answer::json) {
    g_autoptr(JSCValue) js = jsc_value_new_string(values, text.c_str());
    webkit_script_message_reply_return_value(reply, js);
    return;
  }
  // Text and errors travel as objects, not as C strings: what follows a NUL stays.
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  g_autoptr(JSCValue) wrapped_text = jsc_value_new_string_from_bytes(values, bytes);
  g_autoptr(JSCValue) wrapped = jsc_value_new_object(values, nullptr, nullptr);
  jsc_value_object_set_property(wrapped, kind == Answer::text ? "text" : "error", wrapped_text);
  webkit_script_message_reply_return_value(reply, wrapped);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, WebKitWebContext* web_context, const context::WindowSettings& settings,
                       const context::ApplicationContext& context, bool automation, EventHub& events,
                       CallHandler on_call)
    : label_(settings.label), events_(events), on_call_(std::move(on_call)) {
  content_.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler_name, bridge_world);
  g_signal_connect(content_.get(), (std::string("script-message-with-reply-received::") + handler_name).c_str(),
                   G_CALLBACK(on_message), this);

  // The relay lives in the isolated world, in the top frame of our own pages only.
  const std::string own_pages = std::string(page_scheme) + "://" + page_host + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
      relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world,
      allow, nullptr);
  webkit_user_content_manager_add_script(content_.get(), relay);
  if (context.config.inject_global_api) {
    for (std::string_view source : context.global_scripts) {
      g_autoptr(WebKitUserScript) script =
          webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content_.get(), script);
    }
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content_.get(), "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(view_);
  // A requested inspector is not honoured: this window layer carries no developer tools.
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
#ifdef OMR_TEST_HOOKS
  // Test builds let the harness read the page's console from the host's standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, TRUE);
#endif
  webkit_settings_set_enable_javascript(view_settings, settings.javascript);
  if (settings.user_agent) webkit_settings_set_user_agent(view_settings, settings.user_agent->c_str());
  webkit_settings_set_javascript_can_access_clipboard(view_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(view_settings, FALSE);
  keep_on_own_pages(view_);

  // Each batch is the argument of the relay's function: a value, never script text.
  events_.set_evaluator([this](const std::string& batch, std::function<void()> evaluated) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(batch.c_str()));
    webkit_web_view_call_async_javascript_function(
        view_, "__omrDeliver(batch)", -1, g_variant_dict_end(&arguments), bridge_world, "omr://localhost/bridge",
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto evaluated = CallbackData<Task>::take(data);
          g_autoptr(JSCValue) value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          (*evaluated)();
        },
        CallbackData<Task>::give(std::move(evaluated)));
  });

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  apply_window_settings(window_, settings);
  set_icon(window_, context.default_window_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(on_view_destroyed), this);
  answer_script_dialogs(view_, window_, settings.title);

  if (settings.visible) {
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (settings.focus) gtk_window_present(window_);
  }
}

MainWindow::~MainWindow() { events_.set_evaluator(nullptr); }

void MainWindow::load(const std::string& uri) {
  if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

bool MainWindow::page_is_local() const { return is_own_page(view_ ? webkit_web_view_get_uri(view_) : nullptr); }

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The header's text, or [header, body]: each as UTF-8 (NULs included); only the header is parsed, later.
  std::string header;
  std::optional<std::string> body;
  if (jsc_value_is_array(value)) {
    g_autoptr(JSCValue) first = jsc_value_object_get_property_at_index(value, 0);
    g_autoptr(JSCValue) second = jsc_value_object_get_property_at_index(value, 1);
    header = utf8_of(first);
    body = utf8_of(second);
  } else {
    header = utf8_of(value);
  }

  // The answer is made in the message's own script context: values from a context of our own
  // corrupted the web process's heap once replies grew large.
  struct Held {
    MessageReply reply;
    GPtr<JSCContext> values;
  };
  // Held until the one answer takes it; from then on it is released on the main thread only.
  auto held = std::make_shared<Held>(
      Held{MessageReply(webkit_script_message_reply_ref(reply)), add_ref(jsc_value_get_context(value))});
  auto answer_with = [held](Answer kind, std::string result) {
    auto taken = std::make_shared<Held>(std::move(*held));
    // Only the main thread touches the web view. An answer from another thread waits for the loop; once
    // the loop has ended it is dropped.
    run_on_main([taken, kind, result = std::move(result)] {
      answer_message(taken->reply.get(), taken->values.get(), kind, result);
    });
  };
  Reply answer(
      [answer_with](bool ok, std::string result) {
        answer_with(ok ? Answer::json : Answer::error, std::move(result));
      },
      [answer_with](std::string text) { answer_with(Answer::text, std::move(text)); });
  CallOrigin origin{self->label_, self->label_, self->page_is_local()};
  self->on_call_(std::move(header), std::move(body), origin, std::move(answer));
  return TRUE;
}

gboolean MainWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->events_.emit("window:focus-changed", event->in != 0, self->label_);
  return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(data)->events_.page_reset();
#ifdef OMR_TEST_HOOKS
  // The start-up benchmark reads the first load-finished from standard output.
  static bool reported = false;
  if (event == WEBKIT_LOAD_FINISHED && !reported && std::getenv("OMR_REPORT_LOAD")) {
    reported = true;
    std::puts("loaded");
    std::fflush(stdout);
  }
#endif
}

// The window is closing: the loop still turns until it ends, and events delivered meanwhile must not
// reach the view that is gone.
void MainWindow::on_view_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->events_.set_evaluator(nullptr);
  self->view_ = nullptr;
}

// A page process that crashed or ran out of memory leaves a blank window: start the page again.
void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "page process %s; reloading the page\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed");
  webkit_web_view_reload(view);
}

void MainWindow::on_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<MainWindow*>(data)->window_));
}

}  // namespace shell
