/*
 * Runs the page's child processes and opens links in the desktop's handler. A call is first turned
 * into a checked SpawnRequest, then ChildProcess runs it with a sink that decides where the output
 * goes: streamed to a channel, or gathered into a single reply. Streamed children are kept in
 * children_ by pid, which is how later write and kill calls reach them. Sinks are called on the
 * child's reading thread, so that map is shared between threads and guarded by mutex_.
 */
#include "facilities/process.hpp"

#include <glib.h>

#include <csignal>
#include <map>
#include <mutex>
#include <regex>

#include "child_process.hpp"
#include "facilities/process/line_splitter.hpp"
#include "shell/scope.hpp"
#include "shell/args.hpp"

#ifdef OMR_TEST_HOOKS
#include <cstdlib>

#include "shell/access_check.hpp"
#endif

namespace facilities {

using namespace context::literals;
namespace {

using process::ChildProcess;
using process::Stream;
using shell::Json;

// Sent as an Error event in place of a standard output line that is not UTF-8.
constexpr const char* stdout_invalid = "标准输出的一行不是有效的 UTF-8 文本";
// The opener admits mail, telephone and web addresses only.
constexpr const char* open_filter = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// A missing value becomes null, so the page can tell "no exit code" from exit code 0.
Json optional_int(std::optional<int> value) { return value ? Json(*value) : Json(nullptr); }

// Output that may wait for the page before the reading thread holds back: a child faster than the page
// then waits on its full pipe, and the page takes the flood in slices with its own work between them.
constexpr std::size_t waiting_bytes = 256 * 1024;

// Streams a child's lines to the page's channel: Stdout, Stderr, Error, then Terminated last.
class ChannelSink final : public process::OutputSink {
 public:
  ChannelSink(shell::EventHub& events, std::uint64_t callback, std::function<void()> forget)
      : events_(events), channel_(events.channel(callback)), forget_(std::move(forget)) {}

  void data(Stream stream, std::string_view bytes) override { splitter(stream).feed(bytes, emitter(stream)); }
  void end(Stream stream) override { splitter(stream).finish(emitter(stream)); }
  void terminated(std::optional<int> code, std::optional<int> signal) override {
    // Forget first, announce second: once the page hears Terminated, a write or kill for this pid
    // finds no child and resolves with nothing done. This call takes the facility's mutex, so it
    // must not run on a thread that already holds it.
    forget_();
    channel_.send({{"event", "Terminated"}, {"payload", {{"code", optional_int(code)}, {"signal", optional_int(signal)}}}});
  }

 private:
  // Each stream has its own splitter, so half a line from one is never joined to bytes from the
  // other.
  process::LineSplitter& splitter(Stream stream) { return stream == Stream::out ? out_ : err_; }
  // An invalid piece is sent as Error without naming its stream. It can come from standard output
  // alone, since the standard error splitter replaces bad bytes instead of reporting them.
  process::LineSplitter::Emit emitter(Stream stream) {
    const char* kind = stream == Stream::out ? "Stdout" : "Stderr";
    return [this, kind](process::Piece piece, std::string text) {
      // Every piece is UTF-8: the splitter validates each line or replaces its bad bytes.
      channel_.send_text(piece == process::Piece::text ? kind : "Error", text);
      events_.wait_for_room(waiting_bytes);
    };
  }

  shell::EventHub& events_;
  shell::Channel channel_;
  std::function<void()> forget_;
  process::LineSplitter out_{stdout_invalid};
  // Standard error is free text for the log: an invalid line comes with its bad bytes replaced.
  process::LineSplitter err_ = process::LineSplitter::replacing();
};

// Gathers a child's whole output and answers it once the child has ended.
class CollectSink final : public process::OutputSink {
 public:
  explicit CollectSink(std::shared_ptr<shell::Reply> reply) : reply_(std::move(reply)) {}
  // Keeps raw bytes: a read may end inside a character, so conversion waits until the output is
  // complete. The whole output is held in memory until then.
  void data(Stream stream, std::string_view bytes) override { (stream == Stream::out ? out_ : err_).append(bytes); }
  // The end of one stream is not enough to answer; the reply also needs the other stream and the
  // exit status.
  void end(Stream) override {}
  void terminated(std::optional<int> code, std::optional<int> signal) override {
    reply_->resolve({{"code", optional_int(code)},
                    {"signal", optional_int(signal)},
                    {"stdout", lossy(out_)},
                    {"stderr", lossy(err_)}});
  }

 private:
  // GLib treats NUL as invalid here, so it becomes a replacement character, whereas the line
  // splitter keeps it. The returned string is built before g_autofree releases the GLib copy.
  static std::string lossy(const std::string& bytes) {
    g_autofree gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
  }
  std::shared_ptr<shell::Reply> reply_;
  std::string out_;
  std::string err_;
};

// Drops the output of the program started by the test hook. The pipes are still read, so a
// talkative child does not stall on a full one.
class DiscardSink final : public process::OutputSink {
 public:
  void data(Stream, std::string_view) override {}
  void end(Stream) override {}
  void terminated(std::optional<int>, std::optional<int>) override {}
};

class ProcessFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "process"; }

  // Keeps pointers to the runtime's services, and the handlers capture this facility, so the
  // runtime must outlive it and it must outlive the handlers.
  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    paths_ = &runtime.paths();
    events_ = &runtime.events();
    registry_ = &runtime.children();
    context_ = &runtime.context();
    runtime.add_operation("process.spawn"_operation,
                          [this](shell::Call call, shell::Reply reply) { spawn(call, std::move(reply)); });
    runtime.add_operation("process.run"_operation,
                          [this](shell::Call call, shell::Reply reply) { run(call, std::move(reply)); });
    runtime.add_operation("process.write_stdin"_operation,
                          [this](shell::Call call, shell::Reply reply) { write_stdin(call, std::move(reply)); });
    runtime.add_operation("process.kill"_operation,
                          [this](shell::Call call, shell::Reply reply) { kill(call, std::move(reply)); });
    runtime.add_operation("process.open"_operation,
                          [](shell::Call call, shell::Reply reply) { open(call, std::move(reply)); });
#ifdef OMR_TEST_HOOKS
    // Comes after the service pointers are set, because the hook goes through request_of(), which
    // reads paths_.
    spawn_on_start();
#endif
    return {};
  }

 private:
  // Program, arguments and environment of a call, checked against its scope.
  base::Result<process::SpawnRequest> request_of(const shell::Call& call) {
    auto program = shell::arg<std::string>(call.command, call.args, "program");
    if (!program) return program.error();
    auto arguments = shell::optional_arg<std::vector<std::string>>(call.command, call.args, "args");
    if (!arguments) return arguments.error();
    auto options = shell::optional_arg<Json>(call.command, call.args, "options");
    if (!options) return options.error();
    std::map<std::string, std::string> environment;
    // Options that are not an object are ignored, leaving the added environment empty.
    if (*options && (*options)->is_object()) {
      auto env = shell::optional_arg<std::map<std::string, std::string>>(call.command, **options, "env");
      if (!env) return env.error();
      if (*env) environment = std::move(**env);
    }
    // The page gives a name, not a path: it is looked up in the call's scope, and the path that
    // runs comes from the matching entry. Arguments and environment are then checked against that
    // same entry.
    auto scoped = shell::find_program(call.scope, *paths_, *program);
    if (!scoped) return scoped.error();
    std::vector<std::string> args = arguments->value_or(std::vector<std::string>{});
    if (auto admitted = shell::check_program_arguments(*scoped, args); !admitted) return admitted.error();
    if (auto admitted = shell::check_program_environment(*scoped, environment); !admitted) return admitted.error();
    return process::SpawnRequest{scoped->program, std::move(args), std::move(environment)};
  }

  void spawn(const shell::Call& call, shell::Reply reply) {
    auto callback = shell::arg<std::uint64_t>(call.command, call.args, "onEvent");
    if (!callback) return reply.reject(callback.error().text);
    auto request = request_of(call);
    if (!request) return reply.reject(request.error().text);

    // The pid is known only once the child runs; the sink forgets it through this shared slot.
    auto pid = std::make_shared<pid_t>(0);
    auto sink = std::make_unique<ChannelSink>(*events_, *callback, [this, pid] {
      std::lock_guard lock(mutex_);
      children_.erase(*pid);
    });
    // Held from before the start until the pid is stored. A child that ends at once has its sink
    // wait for this lock in forget_, so it cannot read the slot while it is still 0 or erase the
    // entry before it exists. For the same reason the reply is resolved before Terminated is sent.
    std::lock_guard lock(mutex_);
    auto child = ChildProcess::spawn(*request, std::move(sink), *registry_);
    if (!child) return reply.reject(child.error().text);
    *pid = (*child)->pid();
    children_[*pid] = *child;
    reply.resolve(*pid);
  }

  void run(const shell::Call& call, shell::Reply reply) {
    auto request = request_of(call);
    if (!request) return reply.reject(request.error().text);
    // There is no way to write to this child later, so a program that reads its input must not
    // wait for any.
    request->close_stdin = true;
    // Shared because one of two places answers: the sink when the child ends, or the failure
    // branch below when it never started.
    auto shared = std::make_shared<shell::Reply>(std::move(reply));
    // The child is not entered in children_, so write and kill calls do not reach it.
    auto child = ChildProcess::spawn(*request, std::make_unique<CollectSink>(shared), *registry_);
    if (!child) shared->reject(child.error().text);
  }

  // When this returns null it has already answered the reply, so callers just return. The shared
  // pointer keeps the child alive after the lock is released, even if its sink erases the entry
  // meanwhile.
  std::shared_ptr<ChildProcess> find(const shell::Call& call, shell::Reply& reply) {
    auto pid = shell::arg<pid_t>(call.command, call.args, "pid");
    if (!pid) {
      reply.reject(pid.error().text);
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = children_.find(*pid);
    // Only our own children, and only while they live: anything else resolves with nothing done.
    if (it == children_.end()) reply.resolve(nullptr);
    return it == children_.end() ? nullptr : it->second;
  }

  void write_stdin(const shell::Call& call, shell::Reply reply) {
    auto buffer = shell::arg<std::string>(call.command, call.args, "buffer");
    if (!buffer) return reply.reject(buffer.error().text);
    auto child = find(call, reply);
    if (!child) return;
    auto shared = std::make_shared<shell::Reply>(std::move(reply));
    // std::function needs a copyable callable, hence the shared reply. It is answered from the
    // child's writing thread once the write has succeeded or failed, not when this method returns.
    child->write(std::move(*buffer), [shared](base::Result<void> written) {
      if (written) shared->resolve(nullptr);
      else shared->reject(written.error().text);
    });
  }

  void kill(const shell::Call& call, shell::Reply reply) {
    auto child = find(call, reply);
    if (!child) return;
    child->kill();
    // Does not wait for the child to end; the page learns of that from the Terminated event.
    reply.resolve(nullptr);
  }

  static void open(const shell::Call& call, shell::Reply reply) {
    auto target = shell::arg<std::string>(call.command, call.args, "path");
    if (!target) return reply.reject(target.error().text);
    // Compiled once, on the first call, and reused afterwards.
    static const std::regex filter(open_filter);
    // The pattern needs at least two characters after the scheme, the first a word character:
    // "tel:55" passes because \w+ takes one 5 and .+ the other, while "tel:5" is refused.
    if (!std::regex_search(*target, filter))
      return reply.reject("open target not allowed by the configured filter: " + *target);
    // The target is passed as one argument with no shell in between, so spaces and quotes in it
    // need no escaping.
    const char* argv[] = {"xdg-open", target->c_str(), nullptr};
    g_autoptr(GError) error = nullptr;
    // No pid asked for: the opener is detached and outlives the application, as the browser must.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, reset_signals, nullptr,
                       nullptr, &error))
      return reply.reject(error->message);
    // Means the opener was started, not that it managed to open the target.
    reply.resolve(nullptr);
  }

  // Runs in the new process before exec, where only async-signal-safe calls such as sigaction are
  // allowed. An ignored signal stays ignored across exec, so the opener gets the default SIGPIPE
  // back whatever the host had set.
  static void reset_signals(gpointer) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
  }

#ifdef OMR_TEST_HOOKS
  // OMR_TEST_SPAWN_ON_START=<program entry> starts that program as the page would, output discarded.
  void spawn_on_start() {
    const char* name = std::getenv("OMR_TEST_SPAWN_ON_START");
    if (!name) return;
    constexpr auto spawn = "process.spawn"_operation;
    // Uses the same grants and checks as a page call. If any step refuses, the hook returns
    // silently and startup goes on.
    auto scope = shell::decide(context_->grants, spawn.key(), {"main", "main", true});
    if (!scope) return;
    shell::Call call{std::string(spawn.key()), {{"program", name}}, {}, std::move(*scope), "main"};
    auto request = request_of(call);
    if (!request) return;
    auto child = ChildProcess::spawn(*request, std::make_unique<DiscardSink>(), *registry_);
    if (child) children_[(*child)->pid()] = *child;
  }
#endif

  // The services the facility uses.
  const shell::PathService* paths_ = nullptr;
  shell::EventHub* events_ = nullptr;
  shell::ChildRegistry* registry_ = nullptr;
  const context::ApplicationContext* context_ = nullptr;
  // Guards children_, which page calls read and the children's reading threads erase from.
  std::mutex mutex_;
  std::map<pid_t, std::shared_ptr<ChildProcess>> children_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_process_facility() { return std::make_unique<ProcessFacility>(); }

}  // namespace facilities
