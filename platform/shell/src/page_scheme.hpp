#pragma once
// Wires the page server to the web context's custom scheme.
#include <webkit2/webkit2.h>

#include "page_server.hpp"

namespace shell {

void register_page_scheme(WebKitWebContext* web_context, const PageServer& server);

}  // namespace shell
