#pragma once
// Host-to-page events and channels. Deliveries are batched and sent on the main loop, in order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

class EventHub;

// A stream of messages to one page callback. Copyable, usable from any thread.
class Channel {
 public:
  Channel(EventHub* hub, std::uint64_t callback_id) : hub_(hub), callback_id_(callback_id) {}
  void send(const Json& message) const;
  // The message {event, payload: text}; `text` must be UTF-8. It travels as it is, not re-escaped.
  void send_text(std::string_view event, std::string_view text) const;
  std::uint64_t id() const { return callback_id_; }

 private:
  EventHub* hub_;
  std::uint64_t callback_id_;
};

class EventHub {
 public:
  // Hands a batch to the relay's function in the page and calls `evaluated` once the page has taken it;
  // set by the window once the web view exists. A batch is the JSON text of [{id, payload}, …]; when an
  // item carries `"texts": [n, …]`, a newline and the items' texts follow, and that item stands for one
  // message per length: its payload with `payload` set to the next n UTF-16 units of them.
  using Evaluator = std::function<void(const std::string& batch, std::function<void()> evaluated)>;

  void set_evaluator(Evaluator evaluator);
  void page_reset();  // a new document: its listeners are gone

  std::uint64_t listen(const std::string& event, const std::string& target, std::uint64_t callback_id);
  void unlisten(const std::string& event, std::uint64_t event_id);
  // Thread-safe: delivers to every listener of the event (of the target when one is given).
  void emit(const std::string& event, const Json& payload, const std::string& target = "");

  Channel channel(std::uint64_t callback_id) { return Channel(this, callback_id); }
  void deliver(std::uint64_t callback_id, const Json& payload);
  // `payload` is already the payload's JSON text.
  void deliver_json(std::uint64_t callback_id, std::string_view payload);
  // Delivers {event, payload: text} with the text beside the items, as it is; `text` must be UTF-8.
  void deliver_text(std::uint64_t callback_id, std::string_view event, std::string_view text);

  // For producers off the main thread: waits while more than `bytes` wait for the page, so a stream
  // faster than the page is held back at its source instead of piling up in memory.
  void wait_for_room(std::size_t bytes);

 private:
  struct Listener {
    std::uint64_t event_id;
    std::uint64_t callback_id;
    std::string target;
  };
  void schedule_flush_locked();
  void close_run_locked();
  void flush();
  void evaluated();

  std::mutex mutex_;
  Evaluator evaluator_;
  std::map<std::string, std::vector<Listener>> listeners_;
  std::uint64_t next_event_id_ = 1;
  std::string batch_;  // JSON array items, comma separated
  // Texts in a row for one callback and event, not yet an item: the payload without its text, and the
  // texts' lengths, comma separated.
  struct Run {
    bool open = false;
    std::uint64_t callback_id = 0;
    std::string payload;
    std::string lengths;
  };
  Run run_;
  std::string texts_;  // the texts of the items that carry them, in order
  bool has_texts_ = false;
  bool flush_scheduled_ = false;
  // One batch at a time in the page: the page's own timers and drawing run between batches.
  bool in_flight_ = false;
  std::condition_variable room_;
};

}  // namespace shell
