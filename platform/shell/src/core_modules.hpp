#pragma once
// The shell's own modules that the page reaches like facilities: app, event, window, webview, path,
// resources, and the image, menu and tray modules that this host does not offer.
#include <functional>

#include "shell/args.hpp"
#include "shell/facility.hpp"

namespace shell {

class MainWindow;
// The window once it exists, else null.
using WindowLookup = std::function<MainWindow*()>;

void register_core_modules(Runtime& runtime, WindowLookup window);

void register_app_module(Runtime& runtime);
void register_event_module(Runtime& runtime);
void register_window_module(Runtime& runtime, WindowLookup window);
void register_webview_module(Runtime& runtime, WindowLookup window);
void register_path_module(Runtime& runtime);
void register_resources_module(Runtime& runtime);

// Passes a failed decoding on to the page; true when the value is there.
template <class T>
bool take(base::Result<T>& result, Reply& reply) {
  if (result) return true;
  reply.reject(result.error().text);
  return false;
}

}  // namespace shell
