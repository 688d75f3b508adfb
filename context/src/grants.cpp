/*
 * Builds the grant table: the operations of the catalogue that are allowed, and the numbered
 * scopes with the paths, programs and URLs they admit. Patterns are parsed here once, so later
 * checks work on typed entries.
 */
#include "context/grants.hpp"

#include <initializer_list>
#include <string>

#include "context/engine_file.hpp"
#include "context/operation_catalogue.hpp"
#include "context/settings.hpp"

namespace context {
namespace {

ScopeEntries files(std::initializer_list<const char*> patterns) {
  ScopeEntries entries;
  for (const char* pattern : patterns) entries.paths.push_back(based_path(pattern));
  return entries;
}

// Each entry names the only variables a call may add to its environment; the opener takes one target.
ScopeEntries program_entries() {
  const std::vector<std::string> engine_env = {"OMR_MODEL_DIR", "OMR_DEVICE"};
  ScopeEntries entries;
  // The sidecar entry leaves its command empty, and both engine entries take any arguments, so
  // their list of kinds is empty. The opener is the opposite: exactly one argument, which must be
  // an open target.
  entries.programs = {
      {"omr-sidecar", true, {}, true, {}, engine_env},
      {"omr-sidecar-bin", false, based_path(std::string("$RESOURCE/") + engine_dir + "/" + engine_file), true, {},
       engine_env},
      {"open", false, based_path(opener_program), false, {ArgumentKind::open_target}, {}},
  };
  return entries;
}

ScopeEntries account_url() {
  ScopeEntries entries;
  // A host that does not parse adds no URL, which leaves the allow list empty.
  if (auto url = url_pattern(std::string("https://") + settings::account_host + "/*")) entries.urls.push_back(*url);
  return entries;
}

}  // namespace

GrantTable build_grant_table() {
  GrantTable table;
  for (const auto& row : operation_catalogue) {
    // An operation without grants gets no key in the table at all.
    if (row.grants == 0) continue;
    const Grant grant{true, {"main"}, {}, row.scope};
    // The row's count decides how many equal copies are stored: 2 gives two identical grants.
    table.allow_list[std::string(row.key)] = std::vector<Grant>(row.grants, grant);
  }

  table.scopes[1].allow = files({"$DOWNLOAD/**", "$DOCUMENT/**", "$TEMP/**", "$APPDATA/**"});
  for (std::uint64_t id : {2, 3, 4, 5}) table.scopes[id].allow = files({"$APPDATA/**"});
  for (std::uint64_t id : {6, 7}) table.scopes[id].allow = program_entries();
  for (std::uint64_t id = 8; id <= 12; ++id) table.scopes[id].allow = account_url();
  return table;
}

}  // namespace context
