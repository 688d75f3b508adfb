/*
 * Registers the core modules on one runtime, which serves both as their registry and as the source
 * of the services they use.
 */
#include "core_modules.hpp"

namespace shell {

void register_core_modules(Runtime& runtime, WindowLookup window) {
  register_app_module(runtime, runtime.context(), runtime.events());
  register_event_module(runtime, runtime.events());
  register_window_module(runtime, window);
  register_webview_module(runtime, window);
  register_path_module(runtime, runtime.paths());
  register_resources_module(runtime, runtime.resources());
}

}  // namespace shell
