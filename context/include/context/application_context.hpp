#pragma once
// The read-only record built once at start-up and handed to the shell.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "context/config.hpp"
#include "context/grants.hpp"
#include "base/result.hpp"

namespace context {

// Ready pixels: RGBA, 8 bits a channel, rows top to bottom.
struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const std::uint8_t> rgba;
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageDetails package;
  GrantTable grants;
  std::unique_ptr<AssetSource> assets;
  WindowIcon default_window_icon;
  // Injected when `config.inject_global_api`: the global object first, then one addition per facility.
  std::vector<std::string_view> global_scripts;
};

// The compiled-in asset table, assembled on the main thread before the context thread starts.
std::unique_ptr<AssetSource> embedded_assets();

base::Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Builds the context from constants only; runs on the context-building thread.
base::Result<ApplicationContext> build_context(std::unique_ptr<AssetSource> assets);

}  // namespace context
