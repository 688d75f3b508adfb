/*
 * Makes the executable the desktop's handler for each configured scheme. For one scheme it writes
 * a desktop entry into the user's applications folder, refreshes the database of that folder and
 * then names the entry as the default. A failure returns at once and leaves in place what was
 * registered before it.
 */
#include <fstream>

#include <glib.h>

#include "facilities/deep_link.hpp"
#include "facilities/deep_link/desktop_entry.hpp"

namespace facilities {
namespace fs = std::filesystem;
namespace {

// Takes the arguments by value because the spawn call wants mutable, null-terminated `char*`
// entries, and `raw` points into these strings. A tool that cannot start and one that ends badly
// both give an error, the latter with the tool's own stderr text.
base::Result<void> run_tool(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* err_out = nullptr;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                    nullptr, &err_out, &status, &error))
    return base::fail("failed to run " + argv[0] + ": " + error->message);
  std::string stderr_text = err_out ? err_out : "";
  if (!g_spawn_check_wait_status(status, nullptr)) {
    while (!stderr_text.empty() && (stderr_text.back() == '\n' || stderr_text.back() == '\r')) stderr_text.pop_back();
    return base::fail(argv[0] + " failed" + (stderr_text.empty() ? "" : ": " + stderr_text));
  }
  return {};
}

}  // namespace

base::Result<void> DeepLinkFacility::register_schemes() const {
  for (const auto& scheme : schemes_)
    if (auto result = register_scheme(scheme); !result) return result;
  return {};
}

base::Result<void> DeepLinkFacility::register_scheme(const std::string& scheme) const {
  const fs::path dir = fs::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::fail("cannot create " + dir.string() + ": " + ec.message());
  const std::string file_name = "melvar-omr-desktop-handler-" + scheme + ".desktop";
  {
    // The block closes the stream before the tools below look at the entry.
    std::ofstream out(dir / file_name, std::ios::trunc);
    out << desktop_entry(executable_, scheme);
    if (!out) return base::fail("cannot write " + (dir / file_name).string());
  }
  if (auto result = run_tool({"update-desktop-database", dir.string()}); !result) return result;
  return run_tool({"xdg-mime", "default", file_name, "x-scheme-handler/" + scheme});
}

}  // namespace facilities
