#include "facilities/deep_link/desktop_entry.hpp"

namespace facilities {
namespace {

// One `Exec` argument in double quotes. Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash, and
// the value's own escaping doubles every backslash once more; `%` is doubled, or it would start a field code.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string desktop_entry(const std::filesystem::path& executable, std::string_view scheme) {
  return "[Desktop Entry]\nType=Application\nName=澄岚曲谱\nExec=" + exec_quoted(executable.string()) +
         " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
}

}  // namespace facilities
