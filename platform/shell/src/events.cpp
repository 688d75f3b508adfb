#include "shell/events.hpp"

#include "shell/main_loop.hpp"

namespace shell {

namespace {

// Appends `text` as a JSON string literal, as the serialiser writes it for UTF-8 (non-ASCII as is).
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

// The length of UTF-8 text in UTF-16 units: one per character, two for those beyond the basic plane.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80;
    units += byte >= 0xF0;
  }
  return units;
}

}  // namespace

void Channel::send(const Json& message) const { hub_->deliver(callback_id_, message); }

void Channel::send_text(std::string_view event, std::string_view text) const {
  hub_->deliver_text(callback_id_, event, text);
}

void EventHub::set_evaluator(Evaluator evaluator) {
  std::lock_guard lock(mutex_);
  evaluator_ = std::move(evaluator);
  in_flight_ = false;
  room_.notify_all();
}

void EventHub::page_reset() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
  batch_.clear();
  run_ = {};
  texts_.clear();
  has_texts_ = false;
  in_flight_ = false;  // what the old document was running is moot
  room_.notify_all();
}

std::uint64_t EventHub::listen(const std::string& event, const std::string& target, std::uint64_t callback_id) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_event_id_++;
  listeners_[event].push_back({id, callback_id, target});
  return id;
}

void EventHub::unlisten(const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [&](const Listener& l) { return l.event_id == event_id; });
}

void EventHub::emit(const std::string& event, const Json& payload, const std::string& target) {
  std::vector<Listener> receivers;
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    for (const auto& l : it->second)
      if (target.empty() || l.target.empty() || l.target == target) receivers.push_back(l);
  }
  for (const auto& l : receivers) deliver(l.callback_id, Json{{"event", event}, {"id", l.event_id}, {"payload", payload}});
}

void EventHub::deliver(std::uint64_t callback_id, const Json& payload) {
  deliver_json(callback_id, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void EventHub::deliver_json(std::uint64_t callback_id, std::string_view payload) {
  const std::string head = "{\"id\":" + std::to_string(callback_id) + ",\"payload\":";
  std::lock_guard lock(mutex_);
  close_run_locked();
  if (!batch_.empty()) batch_ += ',';
  batch_ += head;
  batch_ += payload;
  batch_ += '}';
  schedule_flush_locked();
}

void EventHub::deliver_text(std::uint64_t callback_id, std::string_view event, std::string_view text) {
  std::string message = "{\"event\":";
  append_json_string(message, event);
  // The page's string argument ends at a NUL: such a text goes escaped in the item instead.
  if (text.find('\0') != std::string_view::npos) {
    message += ",\"payload\":";
    append_json_string(message, text);
    message += '}';
    return deliver_json(callback_id, message);
  }
  message += '}';
  const std::string length = std::to_string(utf16_length(text));
  std::lock_guard lock(mutex_);
  // Texts in a row for the same callback and event share one item: a line costs its length, not an item.
  if (run_.open && run_.callback_id == callback_id && run_.payload == message) {
    run_.lengths += ',';
  } else {
    close_run_locked();
    run_ = {true, callback_id, std::move(message), {}};
  }
  run_.lengths += length;
  texts_ += text;
  has_texts_ = true;
  schedule_flush_locked();
}

void EventHub::close_run_locked() {
  if (!run_.open) return;
  if (!batch_.empty()) batch_ += ',';
  batch_ += "{\"id\":" + std::to_string(run_.callback_id) + ",\"payload\":" + run_.payload + ",\"texts\":[";
  batch_ += run_.lengths;
  batch_ += "]}";
  run_ = {};
}

void EventHub::wait_for_room(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return batch_.size() + run_.lengths.size() + texts_.size() <= bytes || !evaluator_; });
}

void EventHub::schedule_flush_locked() {
  if (flush_scheduled_ || in_flight_) return;
  flush_scheduled_ = true;
  // Everything delivered until the loop comes round goes into one batch.
  post_to_main([this] { flush(); });
}

void EventHub::flush() {
  std::string batch;
  std::string texts;
  bool has_texts = false;
  Evaluator evaluator;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (in_flight_) return;
    close_run_locked();
    batch.swap(batch_);
    texts.swap(texts_);
    std::swap(has_texts, has_texts_);
    evaluator = evaluator_;
    room_.notify_all();
    if (batch.empty() || !evaluator) return;
    in_flight_ = true;
  }
  // The batch's JSON text travels as a value, the argument of the relay's function.
  batch.insert(batch.begin(), '[');
  batch.push_back(']');
  if (has_texts) {
    batch += '\n';
    batch += texts;
  }
  evaluator(batch, [this] { evaluated(); });
}

void EventHub::evaluated() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
  if (!batch_.empty() || run_.open) schedule_flush_locked();
}

}  // namespace shell
