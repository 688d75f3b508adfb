#pragma once
// The main view shows our own pages only: omr://localhost.
#include <webkit2/webkit2.h>

namespace shell {

// Whether `uri` is one of our own pages (scheme and host of the page server).
bool is_own_page(const char* uri);

// Refuses every navigation of the view's top frame to anything but our own pages, every new window, and
// every drop of a file or link on the view (the page has no drop feature).
void keep_on_own_pages(WebKitWebView* view);

}  // namespace shell
