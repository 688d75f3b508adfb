#pragma once
#include "facilities/deep_link.hpp"

namespace facilities {

// The page's side of deep links: the links this process was started with.
void add_deep_link_page_operations(shell::Runtime& runtime, const DeepLinkFacility& facility);

}  // namespace facilities
