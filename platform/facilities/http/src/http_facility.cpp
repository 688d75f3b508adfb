/*
 * Carries a page's HTTP request through separate calls that share a numeric rid: create checks and
 * stores it, send starts it and answers with the head, and read_body collects the body as base64.
 * The stored requests live in a map, and each asynchronous step also holds its own reference, so a
 * request can be dropped from the map while libsoup is still working on it. An entry leaves the
 * map when its send fails, its body read ends or the page cancels it. Redirects are tested against
 * the scope saved at creation, and a refused one stops the request through its cancellable. The
 * map has no lock, so operations and callbacks must stay on one thread.
 */
#include "facilities/http.hpp"

#include <cstdint>
#include <map>

#include <libsoup/soup.h>

#include "shell/args.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/https_session.hpp"
#include "shell/scope.hpp"

namespace facilities {

using namespace context::literals;
namespace {

using shell::Json;

// One request from its creation until its body is read or dropped.
struct Request {
  shell::GPtr<SoupMessage> message;
  // Made together with the request, so a cancel has something to act on at any stage, even before
  // the send.
  shell::GPtr<GCancellable> cancellable{g_cancellable_new()};
  // Null until the head has arrived, and null again once a body read has taken it; read_body
  // relies on this.
  shell::GPtr<GInputStream> body;
  // A copy, because redirects are checked after the create call has ended.
  context::CommandScope scope;
  std::string refused_redirect;  // the refusal text when a redirect left the scope
  bool sent = false;
};

using RequestPtr = std::shared_ptr<Request>;

// Takes an unsigned char so that bytes from 0x80 up keep their value; they are in neither set and
// are refused. The test does not depend on the locale.
bool is_token_char(unsigned char c) {
  return g_ascii_isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  // An empty text would otherwise pass the loop below untested.
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// Headers the session writes itself: a page may not set them.
bool is_reserved_header(std::string_view name) {
  // Names compare without regard to case, so "Content-Length" is caught too. The copy into a
  // string supplies the terminating NUL that a string_view does not promise.
  for (const char* reserved : {"host", "content-length", "transfer-encoding", "connection"})
    if (g_ascii_strcasecmp(std::string(name).c_str(), reserved) == 0) return true;
  return false;
}

// Returns the page's headers in their order, or the first refusal. No list at all is an empty
// list, and one bad header refuses the whole request.
base::Result<std::vector<std::pair<std::string, std::string>>> read_headers(const shell::Call& call) {
  auto list = shell::optional_arg<std::vector<std::pair<std::string, std::string>>>(call.command, call.args, "headers");
  if (!list) return list.error();
  auto headers = list->value_or(std::vector<std::pair<std::string, std::string>>{});
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return base::fail("invalid header name: " + name);
    // A line break would end the header and start another: "1\r\nHost: b" would add a Host line.
    // The explicit length 3 keeps the NUL in the search set, where a plain literal would stop
    // before it.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return base::fail("invalid value of header " + name);
    if (is_reserved_header(name)) return base::fail("header not allowed: " + name);
  }
  return headers;
}

std::string uri_text(GUri* uri) {
  g_autofree gchar* text = g_uri_to_string(uri);
  return text ? text : "";
}

Json response_headers(SoupMessage* message) {
  Json list = Json::array();
  // The callback runs once for each header line, so a repeated name such as Set-Cookie stays as
  // separate pairs instead of being joined. It captures nothing, as a C callback requires, and
  // reaches the list through the data pointer.
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* name, const char* value, gpointer data) {
        static_cast<Json*>(data)->push_back(Json::array({name, value}));
      },
      &list);
  return list;
}

class HttpFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "http"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    paths_ = &runtime.paths();
    runtime.add_operation("http.create"_operation,
                          [this](shell::Call call, shell::Reply reply) { create(call, reply); });
    runtime.add_operation("http.send"_operation,
                          [this](shell::Call call, shell::Reply reply) { send(call, std::move(reply)); });
    runtime.add_operation("http.read_body"_operation,
                          [this](shell::Call call, shell::Reply reply) { read_body(call, std::move(reply)); });
    runtime.add_operation("http.cancel"_operation, [this](shell::Call call, shell::Reply reply) { drop(call, reply); });
    runtime.add_operation("http.cancel_body"_operation,
                          [this](shell::Call call, shell::Reply reply) { drop(call, reply); });
    return {};
  }

 private:
  void create(const shell::Call& call, shell::Reply& reply) {
    auto url = shell::arg<std::string>(call.command, call.args, "url");
    auto method = shell::optional_arg<std::string>(call.command, call.args, "method");
    auto has_body = shell::optional_arg<bool>(call.command, call.args, "hasBody");
    if (!url) return reply.reject(url.error().text);
    if (!method) return reply.reject(method.error().text);
    if (!has_body) return reply.reject(has_body.error().text);
    auto admitted = shell::check_url(call.scope, *url);
    if (!admitted) return reply.reject(admitted.error().text);
    auto headers = read_headers(call);
    if (!headers) return reply.reject(headers.error().text);
    const std::string verb = method->value_or("GET");
    // The verb goes into the request line, so a space or line break in it must not pass: "GET /x"
    // is refused.
    if (!is_token(verb)) return reply.reject("invalid method: " + verb);
    auto session = shell::https_session(*paths_);
    if (!session) return reply.reject(session.error().text);

    g_autoptr(GError) error = nullptr;
    // Parses the text that check_url returned, not the page's own string, so what was checked is
    // what is requested.
    g_autoptr(GUri) uri = g_uri_parse(admitted->c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
    if (!uri) return reply.reject(std::string("invalid url: ") + error->message);
    auto request = std::make_shared<Request>();
    request->message.reset(soup_message_new_from_uri(verb.c_str(), uri));
    request->scope = call.scope;
    if (has_body->value_or(false)) {
      // Copies the bytes, so the body outlasts the call. No content type is given with it; the
      // page sets one through its headers.
      g_autoptr(GBytes) bytes = g_bytes_new(call.body.data(), call.body.size());
      soup_message_set_request_body_from_bytes(request->message.get(), nullptr, bytes);
    }
    SoupMessageHeaders* out = soup_message_get_request_headers(request->message.get());
    // Appending keeps repeated names: two "Accept" pairs are both sent.
    for (const auto& [name, value] : *headers) soup_message_headers_append(out, name.c_str(), value.c_str());
    // A redirect is followed only while it stays in the scope.
    g_signal_connect(request->message.get(), "restarted", G_CALLBACK(on_restarted), request.get());

    // Numbers only go up, so the rid of a finished request is not handed to a later one.
    const std::uint64_t rid = next_rid_++;
    requests_[rid] = request;
    reply.resolve(rid);
  }

  // Runs when libsoup is about to send the message again, by which time its URI is already the new
  // target. A handler cannot return a refusal, so it records the text and cancels; on_sent then
  // reports the failure.
  static void on_restarted(SoupMessage* message, gpointer data) {
    auto* request = static_cast<Request*>(data);
    std::string target = uri_text(soup_message_get_uri(message));
    auto admitted = shell::check_url(request->scope, target);
    if (admitted) return;
    request->refused_redirect = admitted.error().text;
    g_cancellable_cancel(request->cancellable.get());
  }

  // Rejects the reply itself when it returns null, so the caller must return without answering
  // again. After a success the rid is known to be a valid number, and callers read it again from
  // the arguments without a check.
  RequestPtr find(const shell::Call& call, shell::Reply& reply) {
    auto rid = shell::arg<std::uint64_t>(call.command, call.args, "rid");
    if (!rid) {
      reply.reject(rid.error().text);
      return nullptr;
    }
    auto it = requests_.find(*rid);
    if (it == requests_.end()) {
      reply.reject("unknown request " + std::to_string(*rid));
      return nullptr;
    }
    return it->second;
  }

  // What travels through one asynchronous step of a request.
  struct Pending {
    HttpFacility* self;
    std::uint64_t rid;
    // Keeps the request alive until the callback, even if drop() erases the map's entry meanwhile.
    RequestPtr request;
    shell::Reply reply;
  };
  using PendingData = shell::CallbackData<Pending>;

  // Finds nothing when drop() came first, which is fine. Comparing the pointer makes sure the
  // entry removed is the request this step worked on.
  void forget(std::uint64_t rid, const RequestPtr& request) {
    auto it = requests_.find(rid);
    if (it != requests_.end() && it->second == request) requests_.erase(it);
  }

  static std::string failure_text(const Request& request, const GError* error) {
    // Must come first: a refused redirect ends in a cancel too, and would otherwise read as
    // "request cancelled".
    if (!request.refused_redirect.empty()) return request.refused_redirect;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "request cancelled";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return shell::timed_out_text();
    return error->message;
  }

  void send(const shell::Call& call, shell::Reply reply) {
    auto request = find(call, reply);
    if (!request) return;
    if (request->sent) return reply.reject("request already sent");
    // Set before the asynchronous call, so a second http.send is refused while the first is still
    // waiting.
    request->sent = true;
    auto session = shell::https_session(*paths_);
    soup_session_send_async(*session, request->message.get(), G_PRIORITY_DEFAULT, request->cancellable.get(), on_sent,
                            PendingData::give(this, call.args["rid"].get<std::uint64_t>(), request, std::move(reply)));
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto pending = PendingData::take(data);
    Request& request = *pending->request;
    g_autoptr(GError) error = nullptr;
    request.body.reset(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    // No stream means the send failed, was cancelled or was stopped at a redirect. The request
    // cannot be sent again, so its entry goes.
    if (!request.body) {
      pending->reply.reject(failure_text(request, error));
      pending->self->forget(pending->rid, pending->request);
      return;
    }
    SoupMessage* message = request.message.get();
    // May be null or empty, as HTTP/2 has no reason phrase; the page gets an empty string then.
    const char* reason = soup_message_get_reason_phrase(message);
    pending->reply.resolve(Json{{"status", soup_message_get_status(message)},
                                {"statusText", reason ? reason : ""},
                                {"url", uri_text(soup_message_get_uri(message))},
                                {"headers", response_headers(message)},
                                {"rid", pending->rid}});
  }

  void read_body(const shell::Call& call, shell::Reply reply) {
    auto request = find(call, reply);
    if (!request) return;
    if (!request->body) return reply.reject("request has no response yet");
    // The splice holds both streams until it is done.
    g_autoptr(GOutputStream) sink = g_memory_output_stream_new_resizable();
    // Taking the stream out makes a second http.read_body fail the test above instead of reading
    // the same stream twice.
    shell::GPtr<GInputStream> body = std::move(request->body);
    // Closing the target is needed as well as closing the source: a memory stream gives up its
    // bytes in on_body_read only once it is closed.
    g_output_stream_splice_async(
        sink, body.get(),
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, request->cancellable.get(), on_body_read,
        PendingData::give(this, call.args["rid"].get<std::uint64_t>(), request, std::move(reply)));
  }

  static void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto pending = PendingData::take(data);
    GOutputStream* sink = G_OUTPUT_STREAM(source);
    g_autoptr(GError) error = nullptr;
    if (g_output_stream_splice_finish(sink, result, &error) < 0) {
      pending->reply.reject(failure_text(*pending->request, error));
    } else {
      g_autoptr(GBytes) bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink));
      gsize size = 0;
      const auto* raw = static_cast<const guchar*>(g_bytes_get_data(bytes, &size));
      // Base64 carries any bytes through a JSON string: the two bytes "hi" become "aGk=". An empty
      // body gives an empty string.
      g_autofree gchar* encoded = g_base64_encode(raw, size);
      pending->reply.resolve(std::string(encoded));
    }
    // Success or failure, the stream is used up, so the entry goes in both cases.
    pending->self->forget(pending->rid, pending->request);
  }

  // http.cancel and http.cancel_body: whatever is under way stops, and the request is gone.
  void drop(const shell::Call& call, shell::Reply& reply) {
    auto request = find(call, reply);
    if (!request) return;
    // A send or body read under way ends with the cancelled error, and its own reply is rejected
    // from its callback. With nothing under way, the request simply disappears from the map.
    g_cancellable_cancel(request->cancellable.get());
    requests_.erase(call.args["rid"].get<std::uint64_t>());
    reply.resolve(nullptr);
  }

  const shell::PathService* paths_ = nullptr;
  // Holds a request whose head was answered until the page reads or cancels the body; nothing here
  // expires it.
  std::map<std::uint64_t, RequestPtr> requests_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

std::unique_ptr<shell::Facility> make_http_facility() { return std::make_unique<HttpFacility>(); }

}  // namespace facilities
