#pragma once
// The recognition engine's file on this platform, under the resource directory.
namespace context {
inline constexpr const char* engine_dir = "sidecar-dist";
inline constexpr const char* engine_file = "omr-sidecar-x86_64-unknown-linux-gnu";
}  // namespace context
