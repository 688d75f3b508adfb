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

// Each module registers with the services it uses.
void register_app_module(OperationRegistry& ops, const context::ApplicationContext& app, EventHub& events);
void register_event_module(OperationRegistry& ops, EventHub& events);
void register_window_module(OperationRegistry& ops, WindowLookup window);
void register_webview_module(OperationRegistry& ops, WindowLookup window);
void register_path_module(OperationRegistry& ops, const PathService& paths);
void register_resources_module(OperationRegistry& ops, ResourceTable& resources);

// Passes a failed decoding on to the page; true when the value is there.
template <class T>
bool take(base::Result<T>& result, Reply& reply) {
  if (result) return true;
  reply.reject(result.error().text);
  return false;
}

}  // namespace shell
