#pragma once
// The account token's protected store: one entry in the desktop's Secret Service, or in memory for the
// run when no Secret Service answers. The token never reaches a log or a file in the clear.
#include <memory>

#include "shell/facility.hpp"

namespace facilities {

std::unique_ptr<shell::Facility> make_token_store_facility();

}  // namespace facilities
