#include "page_operations.hpp"

namespace facilities {

using namespace context::literals;

void add_deep_link_page_operations(shell::Runtime& runtime, const DeepLinkFacility& facility) {
  // A list of links, or null when the process was started with none. Links opened while the application
  // runs start another instance, so the list never grows.
  runtime.add_operation("deep_link.current"_operation, [&facility](shell::Call, shell::Reply reply) {
    const auto& links = facility.start_links();
    if (links.empty()) return reply.resolve(nullptr);
    reply.resolve(links);
  });
}

}  // namespace facilities
