#include "fetch.hpp"

#include <libsoup/soup.h>

#include "shell/https_session.hpp"

namespace facilities::updater {
namespace {

constexpr gsize chunk_size = 64 * 1024;

struct Request {
  SoupMessage* message = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::string refused_redirect;  // set when a redirect left HTTPS
  GInputStream* stream = nullptr;
  std::uint64_t max_bytes = 0;
  std::optional<std::uint64_t> total;
  Response response;
  Progress progress;
  Done done;

  ~Request() {
    if (stream) g_object_unref(stream);
    if (message) g_signal_handlers_disconnect_by_data(message, this);
    if (message) g_object_unref(message);
    g_object_unref(cancellable);
  }
};

std::string take_error(const Request& request, GError* error) {
  std::string text = "未知错误";
  if (!request.refused_redirect.empty()) text = request.refused_redirect;
  else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) text = shell::timed_out_text();
  else if (error) text = error->message;
  if (error) g_error_free(error);
  return text;
}

bool is_https(GUri* uri) { return uri && g_strcmp0(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri); }

// Every hop of a redirect must stay on HTTPS; the first that does not ends the request before it is made.
void on_restarted(SoupMessage* message, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GUri* uri = soup_message_get_uri(message);
  if (is_https(uri)) return;
  gchar* text = uri ? g_uri_to_string(uri) : g_strdup("");
  request->refused_redirect = std::string("更新地址被重定向到非 HTTPS 地址: ") + text;
  g_free(text);
  g_cancellable_cancel(request->cancellable);
}

void finish(Request* request, base::Result<Response> result) {
  Done done = std::move(request->done);
  delete request;
  done(std::move(result));
}

void read_next(Request* request);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) return finish(request, base::fail("下载中断: " + take_error(*request, error)));
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) {
    g_bytes_unref(bytes);
    return finish(request, std::move(request->response));
  }
  if (request->response.body.size() + size > request->max_bytes) {
    g_bytes_unref(bytes);
    return finish(request, base::fail("下载内容过大"));
  }
  request->response.body.append(chunk, size);
  g_bytes_unref(bytes);
  if (request->progress) request->progress(size, request->total);
  read_next(request);
}

void read_next(Request* request) {
  g_input_stream_read_bytes_async(request->stream, chunk_size, G_PRIORITY_DEFAULT, request->cancellable, on_read,
                                  request);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  request->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!request->stream) return finish(request, base::fail("无法连接更新服务器: " + take_error(*request, error)));
  request->response.status = soup_message_get_status(request->message);
  goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(request->message));
  if (length > 0) request->total = static_cast<std::uint64_t>(length);
  if (request->total && *request->total > request->max_bytes) return finish(request, base::fail("下载内容过大"));
  read_next(request);
}

}  // namespace

void https_get(SoupSession* session, const std::string& url, std::uint64_t max_bytes, Progress progress, Done done) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  SoupMessage* message = is_https(uri) ? soup_message_new_from_uri("GET", uri) : nullptr;
  if (uri) g_uri_unref(uri);
  if (!message) return done(base::fail("不是 HTTPS 地址: " + url));
  auto* request = new Request{};
  request->message = message;
  request->max_bytes = max_bytes;
  request->progress = std::move(progress);
  request->done = std::move(done);
  g_signal_connect(message, "restarted", G_CALLBACK(on_restarted), request);
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, request->cancellable, on_sent, request);
}

}  // namespace facilities::updater
