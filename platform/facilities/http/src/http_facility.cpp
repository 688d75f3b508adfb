#include "facilities/http.hpp"

namespace facilities {
namespace {

class Facility final : public shell::Facility {
 public:
  std::string_view name() const override { return "http"; }
  shell::Result<void> setup(shell::Runtime&, const nlohmann::ordered_json*) override { return {}; }
};

}  // namespace

std::unique_ptr<shell::Facility> make_http_facility() { return std::make_unique<Facility>(); }

}  // namespace facilities
