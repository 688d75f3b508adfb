/*
 * Finds the program a page names among the allow entries of its scope, and decides whether it may
 * be given arguments. find_program() yields the path together with the any_arguments flag, which
 * check_program_arguments() then reads.
 */
#pragma once
// Program entries of a call's scope (stand-in until the shell's shared matcher is in).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace facilities::process {

struct ScopedProgram {
  std::string name;
  std::filesystem::path program;
  bool any_arguments = false;
};

inline shell::Result<ScopedProgram> find_program(const shell::ScopeEntries& scope, const shell::PathService& paths,
                                                 std::string_view name) {
  // The first entry with the name decides; later duplicates are not looked at.
  for (const auto& entry : scope.allow) {
    if (!entry.is_object() || entry.value("name", std::string()) != name) continue;
    // Only a literal true admits arguments. A list, or no "args" at all, gives false, and then
    // just an empty argument list passes.
    ScopedProgram program{std::string(name), {}, entry.value("args", shell::Json()) == true};
    if (entry.value("sidecar", false)) {
      auto exe = paths.executable();
      if (!exe) return exe.error();
      // A sidecar lies next to the application's own executable, under its entry name.
      program.program = exe->parent_path() / program.name;
      return program;
    }
    std::string cmd = entry.value("cmd", std::string());
    constexpr std::string_view resource = "$RESOURCE";
    if (cmd.starts_with(resource)) {
      // With the resource directory /opt/app, "$RESOURCE/bin/tool" becomes "/opt/app/bin/tool".
      if (auto dir = paths.resource_dir()) cmd = dir->native() + cmd.substr(resource.size());
    }
    program.program = cmd;
    return program;
  }
  return shell::fail("program not allowed on the configured shell scope: " + std::string(name));
}

inline shell::Result<void> check_program_arguments(const ScopedProgram& program,
                                                   const std::vector<std::string>& arguments) {
  if (program.any_arguments || arguments.empty()) return {};
  return shell::fail("arguments not allowed on the configured shell scope for: " + program.name);
}

}  // namespace facilities::process
