#pragma once
// The directories that paths and program entries may start from, and the names they go by.
#include <cstddef>
#include <optional>
#include <string_view>

namespace context {

enum class BaseDirectory { app_data, temp, download, document, resource, app_cache, app_config, home };
inline constexpr std::size_t base_directory_count = static_cast<std::size_t>(BaseDirectory::home) + 1;

// The page's names: "appData", "appCache", "appConfig", "temp", "download", "document", "resource", "home".
std::optional<BaseDirectory> base_directory_named(std::string_view name);

// The variable a scope entry starts with: "$APPDATA", "$TEMP", "$DOWNLOAD", "$DOCUMENT", "$RESOURCE";
// empty for a directory no entry can name.
std::string_view base_directory_variable(BaseDirectory base);

}  // namespace context
