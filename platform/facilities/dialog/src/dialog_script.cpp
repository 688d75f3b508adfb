/*
 * Takes the first line off the queue file, logs the dialog and turns the line into an answer. The
 * line is removed before it is parsed, so one that does not fit is used up as well. Without
 * OMR_TEST_HOOKS the result is nothing.
 */
#include "dialog_script.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "facilities/dialog/chooser_start.hpp"

namespace facilities {

std::optional<ScriptedAnswer> next_scripted_answer(bool automation, const DialogRequest& request,
                                                   const shell::Json& request_args) {
#ifdef OMR_TEST_HOOKS
  const char* script = std::getenv("OMR_TEST_DIALOG_SCRIPT");
  if (!automation || !script || !*script) return std::nullopt;
  // Makes reading and rewriting the file one step among the threads of this process.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ifstream in(script);
  if (!in) return std::nullopt;
  std::string first, line;
  std::ostringstream rest;
  while (std::getline(in, line)) {
    // Empty lines before the first entry are dropped: "", A, B gives A now and leaves B.
    if (first.empty()) first = line;
    else rest << line << '\n';
  }
  in.close();
  if (first.find_first_not_of(" \t\r") == std::string::npos) return std::nullopt;
  std::ofstream(script, std::ios::trunc) << rest.str();
  shell::Json logged{{"dialog", kind_name(request.kind)}, {"request", request_args}};
  if (request.kind != DialogKind::message) {
    ChooserStart start = chooser_start(request.default_path, request.kind == DialogKind::save);
    logged["chooser"] = {{"folder", start.folder}, {"name", start.name}};
  }
  std::ofstream(std::string(script) + ".log", std::ios::app) << logged.dump() << '\n';

  // With exceptions off, broken JSON gives a value that is not an object, so it ends in the error
  // below.
  shell::Json entry = shell::Json::parse(first, nullptr, false);
  if (!entry.is_object() || entry.value("dialog", std::string()) != kind_name(request.kind))
    return ScriptedAnswer{"dialog script: expected a line for the " + std::string(kind_name(request.kind)) +
                              " dialog, found " + first,
                          nullptr};
  // A missing answer becomes null, which a file dialog takes as cancelled.
  return ScriptedAnswer{std::nullopt, entry.value("answer", shell::Json())};
#else
  (void)automation, (void)request, (void)request_args;
  return std::nullopt;
#endif
}

}  // namespace facilities
