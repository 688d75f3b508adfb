#include "page_scheme.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {
namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* server = static_cast<const PageServer*>(data);
  auto response = server->serve(webkit_uri_scheme_request_get_path(request));
  if (!response) {
    std::fprintf(stderr, "page server: no asset answers %s\n", webkit_uri_scheme_request_get_uri(request));
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::size_t size = response->body.size();
  std::uint8_t* body = response->body.release();
  GBytes* bytes = g_bytes_new_with_free_func(body, size, std::free, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Also as a header, so that the page's own fetches see the type.
  soup_message_headers_set_content_type(headers, response->content_type.c_str(), nullptr);
  if (response->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const PageServer& server) {
  webkit_web_context_register_uri_scheme(web_context, page_scheme, on_request, const_cast<PageServer*>(&server),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
}

}  // namespace shell
