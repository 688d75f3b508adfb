#include "page_scheme.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace shell {
namespace {

// One request on its way: decoded on a worker thread, answered back on the main loop.
struct Job {
  const PageServer* server;
  WebKitURISchemeRequest* request;
  std::string path;
  std::optional<PageResponse> response;

  ~Job() { g_object_unref(request); }
};

void answer(WebKitURISchemeRequest* request, std::optional<PageResponse>& response) {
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
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Also as a header, so that the page's own fetches see the type.
  soup_message_headers_set_content_type(headers, response->content_type.c_str(), nullptr);
  if (response->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Decoding the big chunks takes tens of milliseconds: it runs off the main loop, several side by side.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* job = new Job{static_cast<const PageServer*>(data), WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                      webkit_uri_scheme_request_get_path(request), std::nullopt};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        answer(job->request, job->response);
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    job->response = job->server->serve(job->path);
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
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
