// event.*: page listeners of host events, and events the page sends.
#include "core_modules.hpp"

namespace shell {

using namespace context::literals;

// The hub is held by reference and must outlive these operations. Each handler decodes its
// arguments first and touches the hub only when all of them are good.
void register_event_module(OperationRegistry& ops, EventHub& events) {
  ops.add_operation("event.listen"_operation, [&events](Call call, Reply reply) {
    auto event = arg<std::string>(call.command, call.args, "event");
    auto handler = arg<std::uint64_t>(call.command, call.args, "handler");
    auto target = optional_arg<std::string>(call.command, call.args, "target");
    if (!take(event, reply) || !take(handler, reply) || !take(target, reply)) return;
    // A missing target is passed to the hub as an empty string.
    reply.resolve(events.listen(*event, target->value_or(""), *handler));
  });
  ops.add_operation("event.unlisten"_operation, [&events](Call call, Reply reply) {
    auto event = arg<std::string>(call.command, call.args, "event");
    // The id is read from "eventId" here, but from "id" in app.remove_listener.
    auto id = arg<std::uint64_t>(call.command, call.args, "eventId");
    if (!take(event, reply) || !take(id, reply)) return;
    events.unlisten(*event, *id);
    reply.resolve(nullptr);
  });
  ops.add_operation("event.emit"_operation, [&events](Call call, Reply reply) {
    auto event = arg<std::string>(call.command, call.args, "event");
    if (!take(event, reply)) return;
    // Without a payload the event carries JSON null. value() needs an object, which route provides
    // by replacing args of another type with an empty one.
    events.emit(*event, call.args.value("payload", Json()));
    reply.resolve(nullptr);
  });
  ops.add_operation("event.emit_to"_operation, [&events](Call call, Reply reply) {
    auto event = arg<std::string>(call.command, call.args, "event");
    // Unlike in event.listen, the target is required here, and its absence rejects the call.
    auto target = arg<std::string>(call.command, call.args, "target");
    if (!take(event, reply) || !take(target, reply)) return;
    events.emit(*event, call.args.value("payload", Json()), *target);
    reply.resolve(nullptr);
  });
}

}  // namespace shell
