/*
 * Settles a call in stages, and each stage can end it. A page that is not local is refused
 * outright, then one matching deny grant outweighs any number of allow grants, and at least one
 * allow grant must remain. Only after that are scope entries gathered, so a refused call never
 * yields any.
 */
#include "shell/access_check.hpp"

#include <glib.h>

namespace shell {
namespace {

bool any_glob(const std::vector<std::string>& patterns, const std::string& label) {
  for (const auto& pattern : patterns)
    if (g_pattern_match_simple(pattern.c_str(), label.c_str())) return true;
  return false;
}

std::vector<const context::Grant*> matching(const std::map<std::string, std::vector<context::Grant>>& list,
                                            std::string_view operation, const CallOrigin& origin) {
  std::vector<const context::Grant*> found;
  auto it = list.find(std::string(operation));
  if (it == list.end()) return found;
  for (const auto& grant : it->second) {
    if (grant.local != origin.local) continue;
    // An empty window list matches no label, so such a grant never applies; an empty webview list
    // sets no restriction.
    if (!any_glob(grant.window_patterns, origin.window_label)) continue;
    if (!grant.webview_patterns.empty() && !any_glob(grant.webview_patterns, origin.webview_label)) continue;
    found.push_back(&grant);
  }
  return found;
}

}  // namespace

std::string acl_refusal(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

std::optional<context::CommandScope> decide(const context::GrantTable& table, std::string_view operation,
                                   const CallOrigin& origin) {
  if (!origin.local) return std::nullopt;
  if (!matching(table.deny_list, operation, origin).empty()) return std::nullopt;
  auto grants = matching(table.allow_list, operation, origin);
  if (grants.empty()) return std::nullopt;

  context::CommandScope entries;
  auto add = [&](const context::CommandScope& scope) {
    entries.allow.append(scope.allow);
    entries.deny.append(scope.deny);
  };
  for (const auto* grant : grants)
    if (grant->scope)
      if (auto it = table.scopes.find(*grant->scope); it != table.scopes.end()) add(it->second);
  // For "dialog.open" this is "dialog"; a name without a dot is used whole. The facility-wide
  // entries join only calls already allowed.
  const std::string facility(operation.substr(0, operation.find('.')));
  if (auto it = table.global_scopes.find(facility); it != table.global_scopes.end()) add(it->second);
  return entries;
}

}  // namespace shell
