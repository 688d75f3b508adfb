// app.*: facts about the application.
#include <cstdlib>

#include "core_modules.hpp"

namespace shell {

using namespace context::literals;
namespace {

// Reported separately from app.version, which comes from the package.
constexpr const char* shell_version = "1.0.0";

// Pre-release and build are added only when present: 2, 1, 0 with pre-release "rc.1" and build "7"
// gives "2.1.0-rc.1+7".
std::string version_text(const context::SemanticVersion& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

// Application-level listeners are host events under their own prefix.
std::string app_event(const std::string& name) { return "app:" + name; }

}  // namespace

// The handlers keep references to app and events, so both must outlive the registered operations.
void register_app_module(OperationRegistry& ops, const context::ApplicationContext& app, EventHub& events) {
  ops.add_operation("app.version"_operation,
                    [&app](Call, Reply reply) { reply.resolve(version_text(app.package.version)); });
  ops.add_operation("app.name"_operation, [&app](Call, Reply reply) { reply.resolve(app.package.name); });
  ops.add_operation("app.identifier"_operation, [&app](Call, Reply reply) { reply.resolve(app.config.identifier); });
  ops.add_operation("app.bundle_type"_operation, [](Call, Reply reply) {
    // Only an AppImage says what it is; a build tree or a plain install is no package of a known kind.
    reply.resolve(std::getenv("APPIMAGE") ? Json("appimage") : Json());
  });
  ops.add_operation("app.shell_version"_operation, [](Call, Reply reply) { reply.resolve(shell_version); });
  ops.add_operation("app.supports_multiple_windows"_operation, [](Call, Reply reply) { reply.resolve(false); });
  ops.add_operation("app.register_listener"_operation, [&events](Call call, Reply reply) {
    auto event = arg<std::string>(call.command, call.args, "event");
    auto handler = arg<std::uint64_t>(call.command, call.args, "handler");
    // The first failed argument sends the rejection and ends the test, so a call with two bad
    // arguments is still answered once.
    if (!take(event, reply) || !take(handler, reply)) return;
    // The page's "ready" is stored as "app:ready", apart from a "ready" registered through
    // event.listen. The empty target is what event.listen passes when the page names none.
    reply.resolve(events.listen(app_event(*event), "", *handler));
  });
  ops.add_operation("app.remove_listener"_operation, [&events](Call call, Reply reply) {
    auto event = arg<std::string>(call.command, call.args, "event");
    auto id = arg<std::uint64_t>(call.command, call.args, "id");
    if (!take(event, reply) || !take(id, reply)) return;
    // The prefix has to match the one used when listening, so the page gives the bare event name
    // both times.
    events.unlisten(app_event(*event), *id);
    reply.resolve(nullptr);
  });
}

}  // namespace shell
