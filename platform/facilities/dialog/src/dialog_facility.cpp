// Native open, save and message dialogs. A dialog opens on the main loop and answers when the user does.
#include <gtk/gtk.h>

#include "dialog_request.hpp"
#include "dialog_script.hpp"
#include "facilities/dialog.hpp"
#include "facilities/dialog/chooser_start.hpp"
#include "shell/glib_ptr.hpp"

namespace facilities {

using namespace context::literals;
namespace {

using shell::Call;
using shell::Json;
using shell::Reply;

// "*.xml" that also matches "A.XML": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Each ASCII letter becomes a two-letter set and other characters stay: "mp3" gives
  // "*.[mM][pP]3".
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // "*" is passed on as it is, because "*.*" would leave out names without a dot.
    for (const auto& extension : f.extensions)
      gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : any_case_pattern(extension).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// GTK accepts a proposed name only on a save chooser. chooser_start keeps to that by leaving the
// name empty for the other kinds.
void set_default_path(GtkFileChooser* chooser, const DialogRequest& request) {
  ChooserStart start = chooser_start(request.default_path, request.kind == DialogKind::save);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // The list and its references are released on return, so the paths are copied out. A file
  // without a local path yields null and is skipped.
  g_autoslist(GFile) files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next)
    if (g_autofree gchar* path = g_file_get_path(G_FILE(it->data))) paths.emplace_back(path);
  return paths;
}

// Owned by the dialog's "response" handler: released with the dialog, answered by then.
struct Pending {
  DialogRequest request;
  Reply reply;
  // Borrowed from the runtime, unlike the request and the reply, which belong to this object.
  shell::RuntimeFileScope* scope;
};
using PendingData = shell::CallbackData<Pending>;

// Cancelling or closing the window leaves `paths` empty, which accept_picks answers with null. The
// dialog is destroyed last because that releases the data `pending` refers to.
void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& pending = PendingData::peek(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  pending.reply.resolve(accept_picks(pending.request, paths, *pending.scope));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Closing the window without the button answers false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  PendingData::peek(data).reply.resolve(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Save is tested before `directory`, so a save request gets the save action, title and button
// whatever `directory` says. The title falls back to a fixed text for the kind when the page gave
// none.
GtkWidget* file_chooser(const DialogRequest& request, GtkWindow* parent) {
  const bool save = request.kind == DialogKind::save;
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !request.title.empty() ? request.title.c_str()
                      : save                 ? "保存文件"
                      : request.directory    ? "选择文件夹"
                                             : "打开文件";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "取消(_C)", GTK_RESPONSE_CANCEL,
                                                  save ? "保存(_S)" : request.directory ? "选择(_S)" : "打开(_O)",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // accept_picks tests the same two conditions, so the page receives a list exactly when the
  // chooser allowed several picks.
  gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogKind::open && request.multiple);
  // GTK asks before an existing file is chosen, so the answer arrives only once the user has
  // agreed.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.directory) add_filters(chooser, request.filters);
  set_default_path(chooser, request);
  return dialog;
}

// The text goes through "%s", so a percent sign in the page's message is shown and not read as a
// format. A kind other than "error" or "warning" appears as information. The dialog starts without
// buttons and gets a single one, with the page's label or the default.
GtkWidget* message_dialog(const DialogRequest& request, GtkWindow* parent) {
  GtkMessageType type = request.message_kind == "error"     ? GTK_MESSAGE_ERROR
                        : request.message_kind == "warning" ? GTK_MESSAGE_WARNING
                                                            : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                             request.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "确定" : request.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  return dialog;
}

// Serves the three dialog operations through one path: setup registers them, and show decodes the
// call, tries the script and otherwise opens a GTK dialog. The operations capture `this`, so the
// facility must outlive them.
class Facility final : public shell::Facility {
 public:
  std::string_view name() const override { return "dialog"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    file_scope_ = &runtime.file_scope();
    automation_ = runtime.automation();
    // The window comes later than the setup: its parent is asked for when a dialog opens.
    parent_ = &runtime;
    for (auto [name, kind] :
         {std::pair{"dialog.open"_operation, DialogKind::open}, std::pair{"dialog.save"_operation, DialogKind::save},
          std::pair{"dialog.message"_operation, DialogKind::message}})
      runtime.add_operation(name, [this, kind = kind](Call call, Reply reply) { show(kind, call, std::move(reply)); });
    return {};
  }

 private:
  // Returns without waiting for the user. The reply is answered here for a bad request or a
  // scripted answer; otherwise it moves into the dialog's response handler, which answers it
  // later.
  void show(DialogKind kind, const Call& call, Reply reply) {
    auto request = decode_request(kind, call);
    if (!request) return reply.reject(request.error().text);
    if (auto scripted = next_scripted_answer(automation_, *request, call.args)) {
      if (scripted->error) return reply.reject(*scripted->error);
      // A scripted message answer that is not a boolean, a missing one included, counts as true.
      if (kind == DialogKind::message) return reply.resolve(scripted->answer.is_boolean() ? scripted->answer : Json(true));
      std::vector<std::string> paths;
      // A string is one pick and a list is several; anything else, such as null, leaves `paths`
      // empty and so means cancelled. Scripted picks pass through accept_picks like real ones, so
      // they join the file scope too.
      if (scripted->answer.is_string()) paths.push_back(scripted->answer.get<std::string>());
      if (scripted->answer.is_array())
        for (const auto& p : scripted->answer)
          if (p.is_string()) paths.push_back(p.get<std::string>());
      return reply.resolve(accept_picks(*request, paths, *file_scope_));
    }
    auto* parent = static_cast<GtkWindow*>(parent_->dialog_parent());
    GtkWidget* dialog =
        kind == DialogKind::message ? message_dialog(*request, parent) : file_chooser(*request, parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The request and the reply are moved only here, after the dialog has been built from the
    // request. The closure's destroy function releases them together with the handler, so the
    // response handlers must not free them.
    g_signal_connect_data(dialog, "response",
                          G_CALLBACK(kind == DialogKind::message ? on_message_response : on_chooser_response),
                          PendingData::give(std::move(*request), std::move(reply), file_scope_),
                          PendingData::destroy_closure, GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  // Both pointers are borrowed from the runtime and stay null until setup has run.
  shell::RuntimeFileScope* file_scope_ = nullptr;
  bool automation_ = false;
  const shell::DialogParent* parent_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Facility> make_dialog_facility() { return std::make_unique<Facility>(); }

}  // namespace facilities
