#include "shell/reply.hpp"

#include <atomic>

namespace shell {

struct Reply::State {
  Sink sink;
  std::atomic<bool> answered{false};

  void send(bool ok, std::string text) {
    if (answered.exchange(true)) return;
    sink(ok, std::move(text));
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Reply::~Reply() {
  if (state_) state_->send(true, "null");
}

void Reply::resolve(const Json& value) {
  state_->send(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::reject(std::string text) { state_->send(false, std::move(text)); }

}  // namespace shell
