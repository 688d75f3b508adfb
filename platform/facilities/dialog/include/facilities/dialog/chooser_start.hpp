#pragma once
// Where a file chooser starts: a folder, and for a save dialog the proposed name (either may be empty).
#include <string>

namespace facilities {

struct ChooserStart {
  std::string folder;
  std::string name;
};

// A save dialog's default path is a path only when it is absolute; any other text is the name, whole,
// so a title holding "/" is proposed as it is. An open dialog starts in the folder the path names.
ChooserStart chooser_start(const std::string& default_path, bool save);

}  // namespace facilities
