/*
 * Splits a dialog's default path into a starting folder and, for a save dialog, a proposed name,
 * asking the disk only whether the path is a folder.
 */
#include "facilities/dialog/chooser_start.hpp"

#include <glib.h>

namespace facilities {
namespace {

std::string taken(gchar* text) {
  g_autofree gchar* owned = text;
  return owned;
}

}  // namespace

ChooserStart chooser_start(const std::string& default_path, bool save) {
  if (default_path.empty()) return {};
  if (save && !g_path_is_absolute(default_path.c_str())) return {"", default_path};
  if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) return {default_path, ""};
  ChooserStart start;
  // The dirname of a bare name would be ".", so its folder stays empty. Saving to "/a/b.xml" gives
  // "/a" and "b.xml".
  if (default_path.find('/') != std::string::npos) start.folder = taken(g_path_get_dirname(default_path.c_str()));
  if (save) start.name = taken(g_path_get_basename(default_path.c_str()));
  return start;
}

}  // namespace facilities
