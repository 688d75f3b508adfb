#pragma once
// The release manifest of the update endpoint, and what makes a release an update.
#include <optional>
#include <string>
#include <string_view>

#include "context/config.hpp"
#include "base/result.hpp"

namespace facilities::updater {

// What the endpoint's placeholders are filled with on this build: "linux" and "x86_64", "aarch64", ….
std::string_view current_target();
std::string_view current_arch();

// The endpoint with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // the package, HTTPS
  std::string signature;  // base64 of its minisign signature file
};

// Reads a manifest: {version, notes?, pub_date?, url, signature}, or {version, notes?, pub_date?,
// platforms: {"<target>-<arch>": {url, signature}}}; the entry for `platform` is taken.
base::Result<Release> parse_manifest(std::string_view body, std::string_view platform);

// Semantic-version precedence: -1, 0 or 1.
int compare_versions(const context::SemanticVersion& a, const context::SemanticVersion& b);

std::string version_text(const context::SemanticVersion& version);

}  // namespace facilities::updater
