#pragma once
// The configuration compiled into the executable.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace context {

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focus = true;
  std::optional<bool> developer_tools;
};

struct LocalFileProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecuritySettings {
  std::string content_security_policy;
  bool keep_policy_unmodified = false;
  bool freeze_object_prototype = false;
  LocalFileProtocol local_file_protocol;
};

struct ParsedUrl {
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
  BuildSettings build;
  BundleSettings bundle;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

struct SemanticVersion {
  unsigned long major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace context
