#include "facilities/updater.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "context/application_context.hpp"
#include "facilities/updater/install.hpp"
#include "facilities/updater/release.hpp"
#include "facilities/updater/signature.hpp"
#include "fetch.hpp"
#include "shell/args.hpp"
#include "shell/blocking.hpp"
#include "shell/https_session.hpp"

namespace facilities {

using namespace context::literals;
namespace {

using namespace updater;
namespace fs = std::filesystem;
using shell::Json;

constexpr std::uint64_t max_manifest_bytes = 1 << 20;
constexpr std::uint64_t max_package_bytes = 1ull << 30;

// One offered update, from its check to its installation.
struct Pending {
  Release release;
  std::mutex mutex;                       // one download at a time
  std::optional<std::string> package;     // verified bytes, once downloaded
};

struct State {
  std::string endpoint;
  base::Result<PublicKey> key = base::fail("");
  context::SemanticVersion current;
  fs::path executable;
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;  // only the latest check's offer
  std::mutex install_mutex;
};

using Answer = std::function<void(base::Result<Json>)>;

// What the endpoint answered: nothing new (204, or a version that is not newer) or the offered update.
base::Result<Json> read_offer(State& state, const std::string& current, base::Result<Response> response) {
  if (!response) return base::fail("检查更新失败: " + response.error().text);
  if (response->status == 204) return Json(nullptr);
  if (response->status != 200)
    return base::fail("检查更新失败: 更新服务器返回 HTTP " + std::to_string(response->status));
  auto release = parse_manifest(response->body, std::string(current_target()) + "-" + std::string(current_arch()));
  if (!release) return base::fail("检查更新失败: " + release.error().text);
  auto offered = context::parse_semantic_version(release->version);
  if (compare_versions(*offered, state.current) <= 0) return Json(nullptr);
  // The version is bound to the signature: an older signed package cannot be offered as a newer one.
  auto signed_as = signed_version(release->signature, *state.key);
  if (!signed_as) return base::fail("检查更新失败: " + signed_as.error().text);
  if (*signed_as != release->version)
    return base::fail("检查更新失败: 更新包签名的版本号 " + *signed_as + " 与更新清单的版本号 " + release->version +
                       " 不符");

  auto entry = std::make_shared<Pending>();
  entry->release = *release;
  Json update = {{"currentVersion", current}, {"version", release->version}};
  if (release->notes) update["notes"] = *release->notes;
  if (release->date) update["date"] = *release->date;
  std::lock_guard lock(state.mutex);
  state.pending.clear();
  update["id"] = state.next_id;
  state.pending[state.next_id++] = std::move(entry);
  return update;
}

void check(const std::shared_ptr<State>& state, SoupSession* session, Answer answer) {
  if (!state->key) return answer(base::fail("检查更新失败: " + state->key.error().text));
  std::string current = version_text(state->current);
  std::string url = fill_endpoint(state->endpoint, current_target(), current_arch(), current);
  https_get(session, url, max_manifest_bytes, {}, [state, current, answer](base::Result<Response> response) {
    answer(read_offer(*state, current, std::move(response)));
  });
}

// Off the main loop: the downloaded bytes are kept only once their signature verifies.
base::Result<void> accept_package(Pending& entry, base::Result<Response> response, const PublicKey& key) {
  if (!response) return base::fail("下载更新失败: " + response.error().text);
  if (response->status != 200)
    return base::fail("下载更新失败: 服务器返回 HTTP " + std::to_string(response->status));
  if (auto verified = verify_package(response->body, entry.release.signature, key); !verified) return verified;
  std::lock_guard lock(entry.mutex);
  entry.package = std::move(response->body);
  return {};
}

base::Result<void> install(State& state, Pending& entry) {
  std::lock_guard entry_lock(entry.mutex);
  if (!entry.package) return base::fail("安装更新失败: 更新尚未下载");
  std::lock_guard lock(state.install_mutex);
  auto installed = install_executable(state.executable, *entry.package);
  if (installed)
    std::fprintf(stderr, "[updater] installed %s into %s\n", entry.release.version.c_str(), state.executable.c_str());
  return installed;
}

bool downloaded(Pending& entry) {
  std::lock_guard lock(entry.mutex);
  return entry.package.has_value();
}

class Facility final : public shell::Facility {
 public:
  std::string_view name() const override { return "updater"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json* settings) override {
    if (!settings || !settings->value("active", false)) return {};
    auto endpoints = settings->find("endpoints");
    if (endpoints == settings->end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string())
      return base::fail("updater: no endpoint configured");
    auto executable = runtime.paths().executable();
    if (!executable) return executable.error();
    // After a replacement the kernel reports the running file as "<path> (deleted)".
    std::string path = executable->string();
    if (constexpr std::string_view deleted = " (deleted)"; path.ends_with(deleted)) path.resize(path.size() - deleted.size());

    state_ = std::make_shared<State>();
    state_->endpoint = (*endpoints)[0].get<std::string>();
    // A broken key fails every check rather than the start of the application.
    state_->key = parse_public_key(settings->value("pubkey", ""));
    if (!state_->key) std::fprintf(stderr, "[updater] %s\n", state_->key.error().text.c_str());
    state_->current = runtime.context().package.version;
    state_->executable = path;
    register_operations(runtime);
    return {};
  }

 private:
  void register_operations(shell::Runtime& runtime) {
    auto state = state_;
    const shell::PathService* paths = &runtime.paths();
    shell::EventHub* events = &runtime.events();
    runtime.add_operation("updater.check"_operation, [state, paths](shell::Call, shell::Reply reply) {
      auto session = shell::https_session(*paths);
      if (!session) return reply.reject("检查更新失败: " + session.error().text);
      auto shared = std::make_shared<shell::Reply>(std::move(reply));
      check(state, *session, [shared](base::Result<Json> update) {
        if (update) shared->resolve(*update);
        else shared->reject(update.error().text);
      });
    });
    auto operation = [state, paths, events](bool fetch, bool put) {
      return [state, paths, events, fetch, put](shell::Call call, shell::Reply reply) {
        auto id = shell::arg<std::uint64_t>(call.command, call.args, "id");
        auto on_event = shell::optional_arg<std::uint64_t>(call.command, call.args, "onEvent");
        if (!id) return reply.reject(id.error().text);
        if (!on_event) return reply.reject(on_event.error().text);
        std::shared_ptr<Pending> entry;
        {
          std::lock_guard lock(state->mutex);
          if (auto it = state->pending.find(*id); it != state->pending.end()) entry = it->second;
        }
        if (!entry) return reply.reject("更新已失效，请重新检查更新");
        auto shared = std::make_shared<shell::Reply>(std::move(reply));
        // Runs off the main loop once the package is here (or was already).
        auto finish = [state, entry, put, shared](std::optional<base::Result<Response>> response) {
          shell::run_blocking([=]() mutable {
            if (response) {
              if (auto done = accept_package(*entry, std::move(*response), *state->key); !done)
                return shared->reject(done.error().text);
            }
            if (put) {
              if (auto done = install(*state, *entry); !done) return shared->reject(done.error().text);
            }
            shared->resolve(nullptr);
          });
        };
        if (!fetch || downloaded(*entry)) return finish(std::nullopt);
        auto session = shell::https_session(*paths);
        if (!session) return shared->reject("下载更新失败: " + session.error().text);
        std::optional<shell::Channel> channel;
        if (*on_event) channel = events->channel(**on_event);
        auto started = std::make_shared<bool>(false);
        auto progress = [channel, started](std::uint64_t chunk, std::optional<std::uint64_t> total) {
          if (!channel) return;
          if (!*started) {
            *started = true;
            channel->send({{"event", "started"}, {"contentLength", total ? Json(*total) : Json(nullptr)}});
          }
          channel->send({{"event", "progress"}, {"chunkLength", chunk}});
        };
        https_get(*session, entry->release.url, max_package_bytes, progress,
                  [finish, channel](base::Result<Response> response) {
                    if (channel && response) channel->send({{"event", "finished"}});
                    finish(std::move(response));
                  });
      };
    };
    runtime.add_operation("updater.download"_operation, operation(true, false));
    runtime.add_operation("updater.install"_operation, operation(false, true));
    runtime.add_operation("updater.download_and_install"_operation, operation(true, true));
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_updater_facility() { return std::make_unique<Facility>(); }

}  // namespace facilities
