#pragma once
// The capability grants of the main window, built from the operation catalogue: which operations the page
// may call, and their typed scopes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/scope.hpp"

namespace context {

// The program behind the pre-approved command `open`: opens a file in the desktop's application for it.
inline constexpr const char* opener_program = "/usr/bin/xdg-open";

struct Grant {
  bool local = true;                          // origin: the page served from our own assets
  std::vector<std::string> window_patterns;   // globs over window labels
  std::vector<std::string> webview_patterns;  // globs over webview labels
  std::optional<std::uint64_t> scope;
};

struct GrantTable {
  std::map<std::string, std::vector<Grant>> allow_list;
  std::map<std::string, std::vector<Grant>> deny_list;
  std::map<std::uint64_t, CommandScope> scopes;
  std::map<std::string, CommandScope> global_scopes;
  bool covers_host_commands = false;
};

GrantTable build_grant_table();

}  // namespace context
