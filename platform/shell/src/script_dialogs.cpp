/*
 * Shows a page's alert and confirm calls as modal GTK boxes and passes the user's answer back to
 * WebKit. The "script-dialog" handler builds the box and returns at once, holding its own
 * reference to the dialog, so the page is answered later. A click runs on_response, which records
 * the answer and destroys the box; the destruction runs on_destroy, which closes the dialog. That
 * last step also runs when the box is destroyed without a click.
 */
#include "script_dialogs.hpp"

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "shell/glib_ptr.hpp"

namespace shell {
namespace {

constexpr const char* ok_label = "确定";
constexpr const char* cancel_label = "取消";

// Lives as long as the signal connection. The title is an own copy, but the parent is a bare
// pointer, so the window must still exist whenever a box is opened.
struct Shown {
  GtkWindow* parent;
  std::string title;
};

using DialogRef = GPtr<WebKitScriptDialog, webkit_script_dialog_unref>;

struct Open {
  DialogRef held;
  bool confirm;
  WebKitScriptDialog* dialog() const { return held.get(); }
};

#ifdef OMR_TEST_HOOKS
// Test builds tell the harness what the box shows, read back from the box itself.
void report(GtkWidget* box, const Open& open) {
  nlohmann::ordered_json buttons = nlohmann::ordered_json::array();
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK})
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response))
      buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
  nlohmann::ordered_json shown = {{"type", open.confirm ? "confirm" : "alert"},
                                  {"title", gtk_window_get_title(GTK_WINDOW(box))},
                                  {"message", webkit_script_dialog_get_message(open.dialog())},
                                  {"buttons", buttons}};
  std::fprintf(stderr, "[script-dialog] %s\n", shown.dump().c_str());
}
#endif

void on_response(GtkDialog* box, gint response, gpointer data) {
  auto& open = CallbackData<Open>::peek(data);
  // The answer must be set before the box is destroyed, because destroying it runs on_destroy,
  // which closes the dialog. The data is only peeked at here, since on_destroy still has to take
  // it.
  if (open.confirm) webkit_script_dialog_confirm_set_confirmed(open.dialog(), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Also when the window goes away with the box: the page is answered once, as cancelled.
void on_destroy(GtkWidget*, gpointer data) {
  webkit_script_dialog_close(CallbackData<Open>::take(data)->dialog());
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* shown = &CallbackData<Shown>::peek(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves prompts and other kinds to WebKit's default handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;

  // The page's message goes in as an argument to "%s", so a percent sign in it is not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(shown->parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), shown->title.c_str());
  gtk_window_set_role(GTK_WINDOW(box), "script-dialog");
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), cancel_label, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), ok_label, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

  // The box's "destroy" ends the data's trip.
  gpointer open = CallbackData<Open>::give(DialogRef(webkit_script_dialog_ref(dialog)), confirm);
  g_signal_connect(box, "response", G_CALLBACK(on_response), open);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), open);
#ifdef OMR_TEST_HOOKS
  report(box, CallbackData<Open>::peek(open));
#endif
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace

void answer_script_dialogs(WebKitWebView* view, GtkWindow* parent, const std::string& title) {
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), CallbackData<Shown>::give(parent, title),
                        CallbackData<Shown>::destroy_closure, GConnectFlags(0));
}

}  // namespace shell
