/*
 * Takes a page's JSON message, checks where it came from, and passes it to the host command
 * handler or to a registered operation. The text before the first dot of the command decides: a
 * known facility goes through the grant check, and other names go to the handler. Operations have
 * to be added before check_handlers compares them with the catalogue. Base64 bodies are decoded on
 * the blocking pool, and the operation then starts from the main loop.
 */
#include "call_router.hpp"

#include <glib.h>

#include <optional>
#include <string_view>
#include <tuple>

#include "shell/blocking.hpp"

namespace shell {
namespace {

constexpr int max_message_depth = 128;

// "window.title" gives "window"; a name without a dot gives an empty string, which route treats as
// a host command.
std::string facility_of(const std::string& name) {
  auto dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Standard base64 with its padding and nothing else; GLib's decoder would skip what it does not know.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Only the padding at the very end is set aside, so an '=' further forward fails the check
  // below: "AAAA====" leaves "AAAA==" and is refused. Empty text passes and decodes to no bytes.
  size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  for (char c : text.substr(0, text.size() - padding))
    if (!g_ascii_isalnum(c) && c != '+' && c != '/') return std::nullopt;
  std::string copy(text);
  gsize size = 0;
  g_autofree guchar* bytes = g_base64_decode(copy.c_str(), &size);
  return std::string(reinterpret_cast<char*>(bytes), size);
}

// Parses the message; containers nested deeper than `max_message_depth` are dropped unbuilt and the whole
// message refused, so nothing later (copies, re-serialising) recurses that deep.
std::optional<Json> parse_message(std::string_view message) {
  bool too_deep = false;
  Json parsed = Json::parse(
      message,
      [&too_deep](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The depth counts the enclosing containers, so the outermost has depth 0: 128 nested
        // levels pass and the 129th sets the flag.
        if (opens && depth >= max_message_depth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep) return std::nullopt;
  // Malformed JSON comes back as a discarded value, not as nullopt; route then finds no object and
  // goes on with an empty name and empty args.
  return parsed;
}

}  // namespace

CallRouter::CallRouter(const context::GrantTable& grants, const PathService& paths, HostCommandHandler handler)
    : grants_(grants), paths_(paths), handler_(std::move(handler)) {
  for (const auto& facility : context::facility_catalogue) facilities_.insert(std::string(facility.key));
}

// Adding the same id again replaces the earlier operation.
void CallRouter::add_operation(context::OperationId id, Operation operation) {
  operations_[std::string(id.key())] = std::move(operation);
}

// Stops at the first mismatch, so one run reports a single catalogue entry.
base::Result<void> CallRouter::check_handlers() const {
  for (const auto& row : context::operation_catalogue) {
    const bool handled = operations_.count(std::string(row.key)) > 0;
    if (row.offered && !handled) return base::fail("operation without a handler: " + std::string(row.key));
    if (!row.offered && handled) return base::fail("operation declared not offered has a handler: " + std::string(row.key));
  }
  return {};
}

void CallRouter::route(std::string header, std::optional<std::string> body, const CallOrigin& origin, Reply reply) {
  auto message_json = parse_message(header);
  const bool too_deep = !message_json;
  // An empty object stands in for a message nested too deep, so that the origin check still runs
  // before the depth is reported.
  Json parsed = too_deep ? Json::object() : std::move(*message_json);
  std::string name;
  if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) name = parsed["cmd"].get<std::string>();
  Json args = parsed.is_object() && parsed.contains("args") && parsed["args"].is_object() ? parsed["args"]
                                                                                          : Json::object();
  // Nothing answers a page that is not our own.
  if (!origin.local) return reply.reject(acl_refusal(name));
  if (too_deep)
    return reply.reject("消息嵌套超过 " + std::to_string(max_message_depth) + " 层，已拒绝");

  const std::string facility = facility_of(name);
  if (facility.empty() || !facilities_.count(facility)) {
    if (handler_) {
      // The name, args and reply are not moved here, because the handler may decline and the
      // rejection below still needs the reply.
      HostCall call{name, args, reply, paths_};
      if (handler_(call)) return;
    }
    return reply.reject("Command " + name + " not found");
  }

  // The grant is checked before the lookup, so a command without one gets the access refusal
  // whether or not an operation exists.
  auto scope = decide(grants_, name, origin);
  if (!scope) return reply.reject(acl_refusal(name));
  auto it = operations_.find(name);
  // Granted, but this host offers no such thing (images, menus, tray, mobile-only queries).
  if (it == operations_.end()) return reply.reject("此平台不提供该操作: " + name);

  Call call{name, std::move(args), {}, std::move(*scope), origin.window_label};
  const Json kind = parsed.is_object() ? parsed.value("body", Json()) : Json();
  // A body whose kind is not named does not pass here, and is refused below because null is
  // neither "text" nor "base64".
  if (kind.is_null() && !body) return it->second(std::move(call), std::move(reply));
  std::string refusal = "调用 " + name + " 所带的数据不是有效的 base64 文本，未执行";
  if (kind != "text" && kind != "base64") return reply.reject(std::move(refusal));
  if (kind == "text") {
    // A message that names a text body but brings none runs with an empty one.
    call.body = std::move(body).value_or(std::string());
    return it->second(std::move(call), std::move(reply));
  }
  // Bytes are decoded once, on the pool; the operation then starts on the main loop like any other.
  Operation operation = it->second;
  // Both lambdas share this tuple, so the call, reply and text change threads without being
  // copied.
  auto state = std::make_shared<std::tuple<Call, Reply, std::string>>(std::move(call), std::move(reply),
                                                                      std::move(body).value_or(std::string()));
  run_blocking([state, operation = std::move(operation), refusal = std::move(refusal)]() mutable {
    auto& [call, reply, text] = *state;
    auto bytes = decode_base64(text);
    // This refusal is sent from the pool thread; only a decoded call goes back to the main loop.
    if (!bytes) return reply.reject(std::move(refusal));
    call.body = std::move(*bytes);
    text = {};
    post_to_main([state, operation = std::move(operation)] {
      operation(std::move(std::get<0>(*state)), std::move(std::get<1>(*state)));
    });
  });
}

}  // namespace shell
