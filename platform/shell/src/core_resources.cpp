// resources.*: closing what the page holds by id.
#include "core_modules.hpp"

namespace shell {

using namespace context::literals;

void register_resources_module(OperationRegistry& ops, ResourceTable& resources) {
  ops.add_operation("resources.close"_operation, [&resources](Call call, Reply reply) {
    auto rid = arg<std::uint64_t>(call.command, call.args, "rid");
    if (!take(rid, reply)) return;
    auto closed = resources.close(*rid);
    if (!closed) return reply.reject(closed.error().text);
    reply.resolve(nullptr);
  });
}

}  // namespace shell
