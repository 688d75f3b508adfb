#pragma once
// HTTP requests made on the page's behalf through the shared HTTPS session, limited to the URL scope.
// http.create checks the URL (and every redirect target) against the scope; http.send answers the
// response's head; http.read_body the whole body (base64); http.cancel and http.cancel_body drop a request.
#include <memory>

#include "shell/facility.hpp"

namespace facilities {

std::unique_ptr<shell::Facility> make_http_facility();

}  // namespace facilities
