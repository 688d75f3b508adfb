#include "call_router.hpp"

#include <glib.h>

namespace shell {
namespace {

std::string facility_of(const std::string& name) {
  auto dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string decode_base64(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<char*>(bytes), size);
  g_free(bytes);
  return out;
}

}  // namespace

CallRouter::CallRouter(const context::GrantTable& grants, const PathService& paths, HostCommandHandler handler)
    : grants_(grants), paths_(paths), handler_(std::move(handler)) {
  for (const auto& [name, _] : grants_.allow_list) facilities_.insert(facility_of(name));
}

void CallRouter::add_operation(std::string name, Operation operation) {
  facilities_.insert(facility_of(name));
  operations_[std::move(name)] = std::move(operation);
}

void CallRouter::route(const std::string& message, const CallOrigin& origin, Reply reply) {
  Json parsed = Json::parse(message, nullptr, false);
  std::string name;
  if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) name = parsed["cmd"].get<std::string>();
  Json args = parsed.is_object() && parsed.contains("args") && parsed["args"].is_object() ? parsed["args"]
                                                                                          : Json::object();
  // Nothing answers a page that is not our own.
  if (!origin.local) return reply.reject(acl_refusal(name));

  const std::string facility = facility_of(name);
  if (facility.empty() || !facilities_.count(facility)) {
    if (handler_) {
      HostCall call{name, args, reply, paths_};
      if (handler_(call)) return;
    }
    return reply.reject("Command " + name + " not found");
  }

  auto scope = decide(grants_, name, origin);
  if (!scope) return reply.reject(acl_refusal(name));
  auto it = operations_.find(name);
  // Granted, but this host offers no such thing (images, menus, tray, mobile-only queries).
  if (it == operations_.end()) return reply.reject("此平台不提供该操作: " + name);

  Call call{name, std::move(args), {}, std::move(*scope), origin.window_label};
  if (parsed.contains("body") && parsed["body"].is_string()) call.body = decode_base64(parsed["body"].get<std::string>());
  it->second(std::move(call), std::move(reply));
}

}  // namespace shell
