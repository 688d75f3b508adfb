#pragma once
// The recognition engine's file for the processor of this build, under the resource directory.
namespace context {
inline constexpr const char* engine_dir = "sidecar-dist";
#if defined(__x86_64__)
inline constexpr const char* engine_file = "omr-sidecar-x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
inline constexpr const char* engine_file = "omr-sidecar-aarch64-unknown-linux-gnu";
#else
#error "the recognition engine is built for x86_64 and aarch64 only"
#endif
}  // namespace context
