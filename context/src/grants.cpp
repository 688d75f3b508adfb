#include "context/grants.hpp"

namespace context {

GrantTable build_grant_table() {
  GrantTable table;
  const Grant main_window{true, {"main"}, {}, std::nullopt};
  for (const char* op : {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "app.version"})
    table.allow_list[op] = {main_window};
  return table;
}

}  // namespace context
