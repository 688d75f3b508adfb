/*
 * Delivers one answer per call: whichever of resolve, reject or destruction comes first sets the
 * shared flag, and later ones do nothing.
 */
#include "shell/reply.hpp"

#include <glib.h>

#include <atomic>

namespace shell {

namespace {

// The text with every byte that is not UTF-8 replaced by U+FFFD; NULs stay.
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // The `<=` admits an empty last piece after a trailing NUL. Pieces are cut at NULs because
  // appending a C string would stop there.
  while (start <= text.size()) {
    size_t nul = text.find('\0', start);
    size_t end = nul == std::string::npos ? text.size() : nul;
    g_autofree gchar* valid = g_utf8_make_valid(text.data() + start, static_cast<gssize>(end - start));
    out += valid;
    if (nul == std::string::npos) break;
    out += '\0';
    start = nul + 1;
  }
  return out;
}

}  // namespace

struct Reply::State {
  Sink sink;
  TextSink text_sink;
  std::atomic<bool> answered{false};

  void send(bool ok, std::string text) {
    if (answered.exchange(true)) return;
    sink(ok, std::move(text));
  }
};

Reply::Reply(Sink sink, TextSink text_sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->text_sink = std::move(text_sink);
}

Reply::~Reply() {
  // An unanswered call ends as a success with null; a moved-from state_ is empty and is skipped.
  if (state_) state_->send(true, "null");
}

void Reply::resolve(const Json& value) {
  // The replace handler keeps invalid UTF-8 from throwing.
  state_->send(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::resolve_text(std::string text) {
  // Without a text sink, the text goes out as a JSON string.
  if (!state_->text_sink) return resolve(Json(std::move(text)));
  if (state_->answered.exchange(true)) return;
  state_->text_sink(valid_utf8(std::move(text)));
}

void Reply::reject(std::string text) { state_->send(false, std::move(text)); }

}  // namespace shell
