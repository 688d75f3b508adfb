// Baseline for the page-call benchmark: a bare WebKitGTK window with a script-message handler with reply
// in an isolated world and a relay of CustomEvents, as the host has, answering at once and doing nothing
// else: a text message is answered with null unread (after {op: "convert"}: read as UTF-8 first, as any
// handler that uses it must); of the control objects, {op: "read"} is answered with the text that
// {op: "keep", text} left.
// It runs the benchmark function (a file holding `async (ops) => result`) in the page and prints its
// result as JSON. Usage: bench_echo_window BENCH_SCRIPT
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* relay = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.echo;
  document.addEventListener('echo:call', (event) => {
    handler.postMessage(event.detail).then((value) => document.dispatchEvent(new CustomEvent('echo:reply', { detail: value })));
  });
  document.addEventListener('echo:done', (event) => handler.postMessage({ op: 'done', text: event.detail }));
})();
)JS";

// The page's side: one call at a time, as the benchmark makes them.
constexpr const char* prelude = R"JS(
const echo = (detail) => new Promise((resolve) => {
  document.addEventListener('echo:reply', (event) => resolve(event.detail), { once: true });
  document.dispatchEvent(new CustomEvent('echo:call', { detail }));
});
const ops = {
  keep: (text) => echo({ op: 'keep', text }),
  empty: () => echo('{"id":1,"cmd":"app.version","args":{}}'),
  write: (text) => echo(text),
  read: () => echo({ op: 'read' }),
  convertWrites: () => echo({ op: 'convert' }),
};
)JS";

std::string kept;
std::string bench;
bool convert = false;
std::string kept_write;

std::string text_property(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  g_autofree char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("");
  return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  g_autoptr(JSCValue) answer = nullptr;
  if (jsc_value_is_object(value)) {
    const std::string op = text_property(value, "op");
    if (op == "read") answer = jsc_value_new_string(context, kept.c_str());
    else if (op == "keep") kept = text_property(value, "text");
    else if (op == "convert") convert = true;
    else if (op == "done") {
      std::puts(text_property(value, "text").c_str());
      std::fflush(stdout);
      gtk_main_quit();
    }
  }
  if (convert && jsc_value_is_string(value)) {
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    kept_write.assign(data ? data : "", size);
  }
  if (!answer) answer = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::string script = std::string(prelude) + "(" + bench +
                       ")(ops).then((result) => JSON.stringify(result), (error) => JSON.stringify({ error: String(error) }))"
                       ".then((text) => document.dispatchEvent(new CustomEvent('echo:done', { detail: text })));";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_autofree gchar* source = nullptr;
  if (argc != 2 || !g_file_get_contents(argv[1], &source, nullptr, nullptr)) {
    std::fprintf(stderr, "usage: bench_echo_window BENCH_SCRIPT\n");
    return 2;
  }
  bench = source;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", "echo-world");
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_message), nullptr);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new_for_world(
      relay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "echo-world", nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "http://localhost/");
  gtk_main();
  return 0;
}
