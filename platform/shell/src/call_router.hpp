#pragma once
// Every page call passes here: host commands to the handler, facility operations after the access check.
#include <map>
#include <optional>
#include <set>
#include <string>

#include "shell/access_check.hpp"
#include "shell/builder.hpp"

namespace shell {

class CallRouter {
 public:
  CallRouter(const context::GrantTable& grants, const PathService& paths, HostCommandHandler handler);

  void add_operation(context::OperationId id, Operation operation);
  // Every catalogue entry offered on this platform has a handler, and no other one has.
  base::Result<void> check_handlers() const;
  // `header` is the JSON text {id, cmd, args, body?}; when it names a body kind ("text" or "base64"),
  // `body` is that body as it is.
  void route(std::string header, std::optional<std::string> body, const CallOrigin& origin, Reply reply);

 private:
  const context::GrantTable& grants_;
  const PathService& paths_;
  HostCommandHandler handler_;
  std::map<std::string, Operation> operations_;
  std::set<std::string> facilities_;
};

}  // namespace shell
