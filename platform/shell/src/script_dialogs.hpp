#pragma once
// The page's alert and confirmation boxes: our own dialogs, titled with the application's name and
// with Chinese buttons, instead of the web view's "JavaScript - <address>" box.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

// Answers the view's alert and confirm dialogs from now on; other kinds keep the web view's own box.
void answer_script_dialogs(WebKitWebView* view, GtkWindow* parent, const std::string& title);

}  // namespace shell
