#include <glib.h>

#include "facilities/deep_link.hpp"
#include "page_operations.hpp"

namespace facilities {

base::Result<void> DeepLinkFacility::setup(shell::Runtime& runtime, const nlohmann::ordered_json* settings) {
  if (settings && settings->contains("desktop")) {
    const auto& desktop = (*settings)["desktop"];
    if (desktop.contains("schemes") && desktop["schemes"].is_array())
      for (const auto& s : desktop["schemes"])
        if (s.is_string()) schemes_.push_back(s.get<std::string>());
  }
  auto exe = runtime.paths().executable();
  if (!exe) return exe.error();
  executable_ = *exe;

  // The links this process was started with, for the page to ask for. Once taken they leave the command
  // line: a sign-in link carries the account token.
  const auto& arguments = runtime.arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    g_autofree gchar* scheme = g_uri_parse_scheme(arguments[i].c_str());
    if (!scheme) continue;
    for (const auto& s : schemes_) {
      if (g_ascii_strcasecmp(scheme, s.c_str()) != 0) continue;
      start_links_.push_back(arguments[i]);
      runtime.conceal_argument(i);
    }
  }
  add_deep_link_page_operations(runtime, *this);
  return {};
}

std::unique_ptr<DeepLinkFacility> make_deep_link_facility() { return std::make_unique<DeepLinkFacility>(); }

}  // namespace facilities
