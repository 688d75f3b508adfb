/*
 * Translates between base directories and their two spellings, the plain name such as "appData"
 * and the variable such as "$APPDATA" that starts a scope path.
 */
#include "context/base_directory.hpp"

#include <utility>

namespace context {

// The match is exact and case-sensitive.
std::optional<BaseDirectory> base_directory_named(std::string_view name) {
  static constexpr std::pair<std::string_view, BaseDirectory> names[] = {
      {"appData", BaseDirectory::app_data},     {"appCache", BaseDirectory::app_cache},
      {"appConfig", BaseDirectory::app_config}, {"temp", BaseDirectory::temp},
      {"download", BaseDirectory::download},    {"document", BaseDirectory::document},
      {"resource", BaseDirectory::resource},    {"home", BaseDirectory::home},
  };
  for (const auto& [text, base] : names)
    if (name == text) return base;
  return std::nullopt;
}

std::string_view base_directory_variable(BaseDirectory base) {
  switch (base) {
    case BaseDirectory::app_data: return "$APPDATA";
    case BaseDirectory::temp: return "$TEMP";
    case BaseDirectory::download: return "$DOWNLOAD";
    case BaseDirectory::document: return "$DOCUMENT";
    case BaseDirectory::resource: return "$RESOURCE";
    // The cache, config and home directories have no variable. Any text starts with an empty
    // prefix, so code matching prefixes must leave them out.
    default: return {};
  }
}

}  // namespace context
