#include "page_scheme.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/blocking.hpp"
#include "shell/glib_ptr.hpp"

namespace shell {
namespace {

// One request on its way: decoded on a worker thread, answered back on the main loop.
struct Job {
  const PageServer* server;
  GPtr<WebKitURISchemeRequest> request;
  std::string path;
  std::optional<PageResponse> response;
};

void answer(WebKitURISchemeRequest* request, std::optional<PageResponse>& response) {
  if (!response) {
    std::fprintf(stderr, "page server: no asset answers %s\n", webkit_uri_scheme_request_get_uri(request));
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const std::size_t size = response->body.size();
  std::uint8_t* body = response->body.release();
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body, size, std::free, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Also as a header, so that the page's own fetches see the type.
  soup_message_headers_set_content_type(headers, response->content_type.c_str(), nullptr);
  if (response->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
}

// Decoding the big chunks takes tens of milliseconds: it runs off the main loop, several side by side.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto job = std::make_shared<Job>(
      Job{static_cast<const PageServer*>(data), add_ref(request), webkit_uri_scheme_request_get_path(request), {}});
  run_blocking([job = std::move(job)]() mutable {
    job->response = job->server->serve(job->path);
    // The request is released on the main thread: the worker gives its hold away.
    post_to_main([job = std::move(job)] { answer(job->request.get(), job->response); });
  });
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
