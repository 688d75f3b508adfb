/*
 * Decodes a page's dialog call into a DialogRequest and, at the other end, turns the picked paths
 * into the page's answer. Real and scripted dialogs share both steps, so they read arguments and
 * extend the file scope alike.
 */
#include "dialog_request.hpp"

#include "shell/args.hpp"

namespace facilities {

const char* kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::open: return "open";
    case DialogKind::save: return "save";
    case DialogKind::message: return "message";
  }
  // Each enumerator returns above; this is reached only by a value outside the enum.
  return "";
}

base::Result<DialogRequest> decode_request(DialogKind kind, const shell::Call& call) {
  DialogRequest request;
  request.kind = kind;
  const auto& cmd = call.command;
  const auto& args = call.args;
  // A missing argument leaves the field's default, so `message_kind` stays "info" unless the page
  // names another.
  auto text = [&](const char* key, std::string& out) -> base::Result<void> {
    auto value = shell::optional_arg<std::string>(cmd, args, key);
    if (!value) return value.error();
    if (*value) out = **value;
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> base::Result<void> {
    auto value = shell::optional_arg<bool>(cmd, args, key);
    if (!value) return value.error();
    if (*value) out = **value;
    return {};
  };
  // All five arguments are decoded before the loop starts; the first error in this order is the
  // one returned.
  for (auto result : {text("title", request.title), text("defaultPath", request.default_path),
                      flag("multiple", request.multiple), flag("directory", request.directory),
                      flag("recursive", request.recursive)})
    if (!result) return result.error();
  if (kind == DialogKind::message) {
    auto message = shell::arg<std::string>(cmd, args, "message");
    if (!message) return message.error();
    request.message = *message;
    for (auto result : {text("kind", request.message_kind), text("okLabel", request.ok_label)})
      if (!result) return result.error();
  }
  // A null list counts as missing. Each entry needs a list of extensions, while the name may be
  // absent and extensions that are not strings are skipped.
  if (args.contains("filters") && !args["filters"].is_null()) {
    const auto& filters = args["filters"];
    if (!filters.is_array()) return base::fail(shell::argument_error(cmd, "filters", "expected a list"));
    for (const auto& f : filters) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
        return base::fail(shell::argument_error(cmd, "filters", "expected {name, extensions}"));
      DialogFilter filter{f.value("name", std::string()), {}};
      for (const auto& e : f["extensions"])
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

shell::Json accept_picks(const DialogRequest& request, const std::vector<std::string>& paths,
                         shell::RuntimeFileScope& scope) {
  using Depth = shell::RuntimeFileScope::Depth;
  if (paths.empty()) return nullptr;
  // `recursive` matters only for folders: a file pick has file depth even when the flag is set.
  Depth depth = !request.directory ? Depth::file : request.recursive ? Depth::recursive : Depth::direct_entries;
  for (const auto& path : paths) scope.allow(path, depth);
  // One pick is still a list here: "/a" is answered as ["/a"] with `multiple`, and as "/a" without
  // it.
  if (request.kind == DialogKind::open && request.multiple) return paths;
  return paths.front();
}

}  // namespace facilities
