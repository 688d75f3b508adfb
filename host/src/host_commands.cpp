/*
 * Answers the application's own commands: a greeting, and three paths below the resource
 * directory.
 */
#include "host/host_commands.hpp"

#include "context/engine_file.hpp"
#include "shell/args.hpp"

namespace host {
namespace {

void answer_path(shell::HostCall& call, std::initializer_list<const char*> components) {
  // A resource directory that cannot be determined rejects the call. Whether the finished path
  // exists is not checked.
  auto dir = call.paths.resource_dir();
  if (!dir) return call.reply.reject(dir.error().text);
  std::filesystem::path path = *dir;
  for (const char* component : components) path /= component;
  call.reply.resolve(shell::path_to_utf8_lossy(path));
}

}  // namespace

// True means the call was answered, by a rejection too. False leaves the reply untouched, so the
// caller can still pass the call on.
bool handle_host_command(shell::HostCall& call) {
  if (call.name == "greet") {
    auto name = shell::arg<std::string>(call.name, call.args, "name");
    if (!name) call.reply.reject(name.error().text);
    else call.reply.resolve("你好，" + *name + "！澄岚曲谱桌面端已就绪。");
    return true;
  }
  if (call.name == "get_sidecar_path") {
    answer_path(call, {context::engine_dir, "omr-sidecar"});
    return true;
  }
  if (call.name == "get_sidecar_binary_path") {
    answer_path(call, {context::engine_dir, context::engine_file});
    return true;
  }
  if (call.name == "get_model_dir") {
    answer_path(call, {"model-weights"});
    return true;
  }
  return false;
}

}  // namespace host
