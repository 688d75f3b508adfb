#pragma once
// Replacing the installed executable with a verified package, atomically.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace facilities::updater {

// The package is the new executable itself. It is written beside `target` and renamed over it, so the
// file at `target` is at every moment either the old or the new executable; a running process keeps its own.
base::Result<void> install_executable(const std::filesystem::path& target, std::string_view package);

}  // namespace facilities::updater
