#pragma once
// The application's own commands, answered without any grant.
#include "shell/builder.hpp"

namespace host {

// greet, get_sidecar_path, get_sidecar_binary_path, get_model_dir.
bool handle_host_command(shell::HostCall& call);

}  // namespace host
