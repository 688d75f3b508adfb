#pragma once
// Test builds, automation only: dialogs answered from a queue file instead of by a person.
//
// OMR_TEST_DIALOG_SCRIPT names a file of JSON lines, one per dialog to come, taken from the top:
//   {"dialog": "save", "answer": "/path/picked.musicxml"}
//   {"dialog": "open", "answer": ["/a.png", "/b.png"]}     (null: cancelled)
//   {"dialog": "message", "answer": true}
// Each dialog asked while the file holds a line is answered by it; with no line left the real dialog
// opens. Every scripted dialog appends {"dialog", "request"} to "<file>.log", and a file dialog also
// "chooser": {"folder", "name"}, where the real dialog would have started.
#include <optional>

#include "dialog_request.hpp"

namespace facilities {

struct ScriptedAnswer {
  std::optional<std::string> error;  // the line did not fit the dialog
  shell::Json answer;
};

// Nothing unless this is a test build started for automation with a script holding a line.
std::optional<ScriptedAnswer> next_scripted_answer(bool automation, const DialogRequest& request,
                                                   const shell::Json& request_args);

}  // namespace facilities
