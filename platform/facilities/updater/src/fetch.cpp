#include "fetch.hpp"

#include <libsoup/soup.h>

#include "shell/glib_ptr.hpp"
#include "shell/https_session.hpp"

namespace facilities::updater {
namespace {

constexpr gsize chunk_size = 64 * 1024;

// One download; its pointer travels through each asynchronous step until `finish` takes it back.
struct Request {
  shell::GPtr<SoupMessage> message;
  shell::GPtr<GCancellable> cancellable{g_cancellable_new()};
  std::string refused_redirect;  // set when a redirect left HTTPS
  shell::GPtr<GInputStream> stream;
  std::uint64_t max_bytes = 0;
  std::optional<std::uint64_t> total;
  Response response;
  Progress progress;
  Done done;

  ~Request() {
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
  }
};
using RequestData = shell::CallbackData<Request>;

std::string error_text(const Request& request, const GError* error) {
  if (!request.refused_redirect.empty()) return request.refused_redirect;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return shell::timed_out_text();
  if (error) return error->message;
  return "未知错误";
}

bool is_https(GUri* uri) { return uri && g_strcmp0(g_uri_get_scheme(uri), "https") == 0 && g_uri_get_host(uri); }

// Every hop of a redirect must stay on HTTPS; the first that does not ends the request before it is made.
void on_restarted(SoupMessage* message, gpointer data) {
  auto& request = RequestData::peek(data);
  GUri* uri = soup_message_get_uri(message);
  if (is_https(uri)) return;
  g_autofree gchar* text = uri ? g_uri_to_string(uri) : g_strdup("");
  request.refused_redirect = std::string("更新地址被重定向到非 HTTPS 地址: ") + text;
  g_cancellable_cancel(request.cancellable.get());
}

void finish(Request* request, base::Result<Response> result) {
  Done done = std::move(RequestData::take(request)->done);
  done(std::move(result));
}

void read_next(Request* request);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!bytes) return finish(request, base::fail("下载中断: " + error_text(*request, error)));
  gsize size = 0;
  const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size == 0) return finish(request, std::move(request->response));
  if (request->response.body.size() + size > request->max_bytes) return finish(request, base::fail("下载内容过大"));
  request->response.body.append(chunk, size);
  if (request->progress) request->progress(size, request->total);
  read_next(request);
}

void read_next(Request* request) {
  g_input_stream_read_bytes_async(request->stream.get(), chunk_size, G_PRIORITY_DEFAULT, request->cancellable.get(),
                                  on_read, request);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  g_autoptr(GError) error = nullptr;
  request->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, &error));
  if (!request->stream) return finish(request, base::fail("无法连接更新服务器: " + error_text(*request, error)));
  request->response.status = soup_message_get_status(request->message.get());
  goffset length =
      soup_message_headers_get_content_length(soup_message_get_response_headers(request->message.get()));
  if (length > 0) request->total = static_cast<std::uint64_t>(length);
  if (request->total && *request->total > request->max_bytes) return finish(request, base::fail("下载内容过大"));
  read_next(request);
}

}  // namespace

void https_get(SoupSession* session, const std::string& url, std::uint64_t max_bytes, Progress progress, Done done) {
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!is_https(uri)) return done(base::fail("不是 HTTPS 地址: " + url));
  auto request = std::make_unique<Request>();
  request->message.reset(soup_message_new_from_uri("GET", uri));
  request->max_bytes = max_bytes;
  request->progress = std::move(progress);
  request->done = std::move(done);
  SoupMessage* message = request->message.get();
  GCancellable* cancellable = request->cancellable.get();
  gpointer data = RequestData::give(std::move(request));
  g_signal_connect(message, "restarted", G_CALLBACK(on_restarted), data);
  soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, on_sent, data);
}

}  // namespace facilities::updater
