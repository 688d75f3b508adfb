#pragma once
// The configuration compiled into the executable.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace context {

enum class Theme { light, dark };

// One window; every field starts at the window layer's default.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // an application asset
  std::string title = "omr";
  double width = 800;   // logical pixels
  double height = 600;
  std::optional<double> x;  // no initial position
  std::optional<double> y;
  bool center = false;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool prevent_overflow = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;  // none: the desktop's colour scheme
  bool drag_drop = true;       // dropped files reach the page
  std::optional<std::string> user_agent;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool javascript = true;
  bool link_previews = true;
  std::optional<bool> developer_tools;  // requested; the release window layer has no inspector
};

struct LocalFileProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecuritySettings {
  std::string content_security_policy;
  std::optional<std::string> development_policy;  // none: development builds use the same policy
  bool keep_policy_unmodified = false;
  bool freeze_object_prototype = false;
  LocalFileProtocol local_file_protocol;
  std::optional<std::string> isolation;    // none: page calls go straight to the host
  std::vector<std::string> capability_filter;  // empty: every compiled-in capability applies
  std::optional<std::map<std::string, std::string>> extra_headers;
};

struct ParsedUrl {
  std::string text;  // as written
  std::string scheme;
  std::string host;
  int port = -1;
  std::string path;
};

struct BuildSettings {
  ParsedUrl dev_server_url;
  std::string frontend_dir;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_programs;
  std::vector<std::string> resources;
};

struct ApplicationConfig {
  std::optional<std::string> app_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool inject_global_api = false;
  bool desktop_app_id = false;
  bool macos_private_api = false;
  std::optional<std::string> tray_icon;    // none
  std::optional<std::string> directories;  // none: the platform's standard directories
  BuildSettings build;
  BundleSettings bundle;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

struct SemanticVersion {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;

  std::string text() const;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace context
