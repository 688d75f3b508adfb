#pragma once
// The hidden desktop entry that makes the executable the handler of one URL scheme.
#include <filesystem>
#include <string>
#include <string_view>

namespace facilities {

// The entry's text; the executable's path is quoted for `Exec` whatever characters it holds.
std::string desktop_entry(const std::filesystem::path& executable, std::string_view scheme);

}  // namespace facilities
