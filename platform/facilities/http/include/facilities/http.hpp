#pragma once
#include <memory>

#include "shell/facility.hpp"

namespace facilities {

std::unique_ptr<shell::Facility> make_http_facility();

}  // namespace facilities
