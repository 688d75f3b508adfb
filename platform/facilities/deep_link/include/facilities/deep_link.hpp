#pragma once
// Deep links: the configured schemes registered with the desktop, the links given at start held for the page.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace facilities {

class DeepLinkFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "deep-link"; }
  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json* settings) override;

  // Registers every configured scheme with the desktop, in order; the first failure stops the rest.
  base::Result<void> register_schemes() const;

  const std::vector<std::string>& schemes() const { return schemes_; }
  const std::vector<std::string>& start_links() const { return start_links_; }

 private:
  base::Result<void> register_scheme(const std::string& scheme) const;

  std::vector<std::string> schemes_;
  std::vector<std::string> start_links_;
  std::filesystem::path executable_;
};

std::unique_ptr<DeepLinkFacility> make_deep_link_facility();

}  // namespace facilities
