#pragma once
// What the page asked a dialog for, decoded, and how its answer joins the file scope.
#include <optional>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace facilities {

enum class DialogKind { open, save, message };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::open;
  std::string title;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
  std::vector<DialogFilter> filters;
  std::string default_path;
  // Message dialogs.
  std::string message;
  std::string message_kind = "info";
  std::string ok_label;
};

base::Result<DialogRequest> decode_request(DialogKind kind, const shell::Call& call);
const char* kind_name(DialogKind kind);

// The answer as the page receives it; the picked paths join the runtime file scope first.
// `paths` empty means cancelled.
shell::Json accept_picks(const DialogRequest& request, const std::vector<std::string>& paths,
                         shell::RuntimeFileScope& scope);

}  // namespace facilities
