#pragma once
// Deciding a facility call against the grant table, once, before anything runs.
#include <optional>
#include <string>
#include <string_view>

#include "context/grants.hpp"
#include "shell/facility.hpp"

namespace shell {

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local = false;  // the calling page was served from our own scheme
};

// The joined scope entries of every matching grant, or nothing when the call is refused.
std::optional<context::CommandScope> decide(const context::GrantTable& table, std::string_view operation,
                                   const CallOrigin& origin);

std::string acl_refusal(std::string_view operation);

}  // namespace shell
