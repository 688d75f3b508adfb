#include "core_modules.hpp"

namespace shell {

std::string unavailable(const std::string& operation) { return "此平台不提供该操作: " + operation; }

void register_core_modules(Runtime& runtime, WindowLookup window) {
  register_app_module(runtime);
  register_event_module(runtime);
  register_window_module(runtime, window);
  register_webview_module(runtime, window);
  register_path_module(runtime);
  register_resources_module(runtime);
  register_unavailable_modules(runtime);
}

}  // namespace shell
