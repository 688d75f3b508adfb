// Baseline for the start-up benchmark: a bare WebKitGTK window serving the same page files from disk
// on the same scheme, printing "loaded" at its first load-finished.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static std::string root;

static void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((root + path).c_str(), &contents, &size, nullptr))
    g_file_get_contents((root + "/index.html").c_str(), &contents, &size, nullptr), path = "/index.html";
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  const char* type = g_str_has_suffix(path.c_str(), ".js") ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                               : "text/html";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
}

static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool reported = false;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = true;
  std::puts("loaded");
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_window PAGE_DIR\n");
    return 2;
  }
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "omr", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "omr://localhost/index.html");
  gtk_main();
  return 0;
}
