#pragma once
// HTTPS GET for the updater, run on a worker thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace facilities::updater {

struct Response {
  unsigned status = 0;
  std::string body;
};

// Called after each chunk: the bytes received so far and the announced length, when known.
using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// Refuses anything but https; a body longer than `max_bytes` fails the request.
shell::Result<Response> https_get(const std::string& url, std::uint64_t max_bytes, const Progress& progress = {});

}  // namespace facilities::updater
