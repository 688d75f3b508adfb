#pragma once
// HTTPS GET for the updater on the shared session, driven by the main loop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"

typedef struct _SoupSession SoupSession;

namespace facilities::updater {

struct Response {
  unsigned status = 0;
  std::string body;
};

// Called after each chunk with its size and the announced length, when known.
using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
using Done = std::function<void(base::Result<Response>)>;

// Main thread only; `done` runs on the main thread. Refuses anything but https; a body longer than
// `max_bytes` fails the request.
void https_get(SoupSession* session, const std::string& url, std::uint64_t max_bytes, Progress progress, Done done);

}  // namespace facilities::updater
