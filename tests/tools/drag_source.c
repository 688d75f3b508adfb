// A window at the top-left corner that offers one URI to drag: `drag_source URI`. Prints "ready" once
// shown and, when a drag ends, "dropped" or "refused" (nothing took it), then exits.
#include <gtk/gtk.h>
#include <stdio.h>

// Points into argv, which lives as long as the process; set before any handler can run.
static const char* offered;
static gboolean failed;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer p) {
  (void)w, (void)c, (void)time, (void)p;
  // `info` is the third member of the matching GtkTargetEntry in main: 0 for the URI list, 1 for
  // plain text.
  if (info == 0) {
    const char* uris[] = {offered, NULL};
    gtk_selection_data_set_uris(data, (gchar**)uris);
  } else {
    gtk_selection_data_set_text(data, offered, -1);
  }
}

static gboolean on_failed(GtkWidget* w, GdkDragContext* c, GtkDragResult result, gpointer p) {
  (void)w, (void)c, (void)result, (void)p;
  // GTK emits drag-failed before drag-end, so on_end can read the outcome from this flag.
  failed = TRUE;
  return TRUE;  // no snap-back animation
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer p) {
  (void)w, (void)c, (void)p;
  puts(failed ? "refused" : "dropped");
  // Output to a pipe is block buffered, so without the flush a waiting reader would not see the
  // line in time.
  fflush(stdout);
  gtk_main_quit();
}

static gboolean on_mapped(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w, (void)e, (void)p;
  puts("ready");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Counted after gtk_init, which removes the options GTK itself understands from argv.
  if (argc != 2) return 2;
  offered = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  // An event box has a window of its own to receive the button press; it fills the toplevel, so a
  // drag can start anywhere inside.
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{"text/uri-list", 0, 0}, {"text/plain", 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2, GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  // Closing the window ends the program without printing an outcome.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
