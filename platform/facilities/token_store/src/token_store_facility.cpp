#include <cstdio>
#include <deque>
#include <optional>

#include <libsecret/secret.h>

#include "facilities/token_store.hpp"
#include "shell/args.hpp"
#include "shell/glib_ptr.hpp"

namespace facilities {

using namespace context::literals;
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.melvar.omr.Token",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

constexpr const char* entry_name = "omr_token";
constexpr const char* entry_label = "澄岚曲谱 account token";

// Overwrites the text before it is released.
void wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

class TokenStore final : public shell::Facility {
 public:
  std::string_view name() const override { return "token-store"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    runtime.add_operation("token_store.get"_operation, [this](shell::Call, shell::Reply reply) {
      // Once the token is known, reads never wait for the Secret Service (nor for a write that prompts).
      if (known_) return answer_known(reply);
      enqueue({Step::get, {}, std::move(reply)});
    });
    runtime.add_operation("token_store.set"_operation, [this](shell::Call call, shell::Reply reply) {
      auto token = shell::optional_arg<std::string>(call.command, call.args, "token");
      if (!token) return reply.reject(token.error().text);
      std::string value = token->value_or("");
      remember(value);
      if (value.empty()) return enqueue({Step::clear, {}, std::move(reply)});
      enqueue({Step::set, std::move(value), std::move(reply)});
    });
    runtime.add_operation("token_store.clear"_operation, [this](shell::Call, shell::Reply reply) {
      remember("");
      enqueue({Step::clear, {}, std::move(reply)});
    });
    return {};
  }

 private:
  // Secret Service calls run one at a time, in the order the page asked.
  struct Step {
    enum Kind { get, set, clear } kind;
    std::string token;
    shell::Reply reply;
  };

  void enqueue(Step step) {
    queue_.push_back(std::move(step));
    if (!busy_) next();
  }

  void next() {
    if (queue_.empty()) {
      busy_ = false;
      return;
    }
    busy_ = true;
    Step step = std::move(queue_.front());
    queue_.pop_front();
    switch (step.kind) {
      case Step::get: return get(std::move(step.reply));
      case Step::set: return set(std::move(step.token), std::move(step.reply));
      case Step::clear: return clear(std::move(step.reply));
    }
  }

  void finish() { next(); }

  // The token as this process last wrote or read it; "" is none.
  void remember(const std::string& token) {
    if (known_) wipe(*known_);
    known_ = token;
  }

  // After a failure to reach the Secret Service, the rest of the run keeps the token in memory only.
  void fall_back(const GError* error) {
    if (memory_only_) return;
    memory_only_ = true;
    std::fprintf(stderr, "[token_store] warning: no Secret Service answered (%s); the token is kept in memory "
                 "for this run only\n", error ? error->message : "unknown error");
  }

  // What travels through one call to the Secret Service.
  struct Pending {
    TokenStore* self;
    shell::Reply reply;
    std::string token;
  };
  using PendingData = shell::CallbackData<Pending>;

  void answer_known(shell::Reply& reply) const {
    if (known_->empty()) reply.resolve(nullptr);
    else reply.resolve(*known_);
  }

  void get(shell::Reply reply) {
    if (known_) {
      answer_known(reply);
      return finish();
    }
    secret_password_lookup(token_schema(), nullptr, on_lookup, PendingData::give(this, std::move(reply)), "name",
                           entry_name, nullptr);
  }

  static void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
    auto pending = PendingData::take(data);
    g_autoptr(GError) error = nullptr;
    // Wiped when freed.
    shell::GPtr<gchar, secret_password_free> secret(secret_password_lookup_finish(result, &error));
    if (error) pending->self->fall_back(error);
    // A write that came in meanwhile is newer than what the lookup found.
    if (!pending->self->known_) pending->self->remember(secret ? secret.get() : "");
    pending->self->answer_known(pending->reply);
    pending->self->finish();
  }

  void set(std::string token, shell::Reply reply) {
    if (memory_only_) {
      wipe(token);
      reply.resolve(nullptr);
      return finish();
    }
    gpointer pending = PendingData::give(this, std::move(reply), std::move(token));
    secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, entry_label,
                          PendingData::peek(pending).token.c_str(), nullptr, on_store, pending, "name", entry_name,
                          nullptr);
  }

  static void on_store(GObject*, GAsyncResult* result, gpointer data) {
    auto pending = PendingData::take(data);
    g_autoptr(GError) error = nullptr;
    if (!secret_password_store_finish(result, &error)) pending->self->fall_back(error);
    wipe(pending->token);
    pending->reply.resolve(nullptr);
    pending->self->finish();
  }

  void clear(shell::Reply reply) {
    if (memory_only_) {
      reply.resolve(nullptr);
      return finish();
    }
    secret_password_clear(token_schema(), nullptr, on_clear, PendingData::give(this, std::move(reply)), "name",
                          entry_name, nullptr);
  }

  static void on_clear(GObject*, GAsyncResult* result, gpointer data) {
    auto pending = PendingData::take(data);
    g_autoptr(GError) error = nullptr;
    secret_password_clear_finish(result, &error);
    if (error) pending->self->fall_back(error);
    pending->reply.resolve(nullptr);
    pending->self->finish();
  }

  std::deque<Step> queue_;
  bool busy_ = false;
  std::optional<std::string> known_;  // unknown until the first read or write
  bool memory_only_ = false;          // set once the Secret Service has failed to answer
};

}  // namespace

std::unique_ptr<shell::Facility> make_token_store_facility() { return std::make_unique<TokenStore>(); }

}  // namespace facilities
