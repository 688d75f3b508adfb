// The file facility: the seven granted operations, each path tested against the handed scope first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "atomic_file.hpp"
#include "no_follow.hpp"
#include "facilities/fs.hpp"
#include "shell/args.hpp"
#include "shell/blocking.hpp"
#include "shell/scope.hpp"

namespace facilities {

using namespace context::literals;
namespace {

namespace fs = std::filesystem;
using shell::Call;
using shell::Json;
using shell::Reply;
using base::Result;

// A handle opened for writing: the bytes appear at the path when the page closes it.
class WriteHandle final : public shell::Resource {
 public:
  explicit WriteHandle(AtomicFile file) : file_(std::move(file)) {}
  // Operations run on the pool, so two fs.write calls for one rid can arrive together. The lock
  // keeps each call's bytes in one piece; which call goes first is not decided here.
  Result<void> write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    return file_.write(bytes);
  }
  // The commit puts the bytes at the path. The class has no destructor of its own, so dropping a
  // handle without close() commits nothing here. It takes the same lock as write(), so a commit
  // waits for a write in progress.
  Result<void> close() override {
    std::lock_guard lock(mutex_);
    return file_.commit();
  }

 private:
  std::mutex mutex_;
  AtomicFile file_;
};

// Handlers share one shape: target() checks the path, the work is done, and the reply is resolved
// or rejected before returning. Several can run at once without a lock, because the members are
// set in setup() and only read afterwards.
class Facility final : public shell::Facility {
 public:
  std::string_view name() const override { return "fs"; }

  base::Result<void> setup(shell::Runtime& runtime, const nlohmann::ordered_json*) override {
    // Plain pointers into the runtime, which therefore has to outlive every operation that uses
    // them.
    paths_ = &runtime.paths();
    file_scope_ = &runtime.file_scope();
    resources_ = &runtime.resources();
    // Text and binary writes share a handler because both carry the content as raw bytes in the
    // call's body.
    add(runtime, "fs.write_text_file"_operation, &Facility::write_file);
    add(runtime, "fs.write_file"_operation, &Facility::write_file);
    add(runtime, "fs.read_text_file"_operation, &Facility::read_text_file);
    add(runtime, "fs.exists"_operation, &Facility::exists);
    add(runtime, "fs.mkdir"_operation, &Facility::mkdir);
    add(runtime, "fs.open"_operation, &Facility::open);
    add(runtime, "fs.write"_operation, &Facility::write);
    // A handle never closed leaves no hidden file behind when the application ends.
    runtime.on_shutdown([resources = resources_] { resources->clear(); });
    return {};
  }

 private:
  using Handler = void (Facility::*)(Call&, Reply&);

  // Every operation runs on the pool, never holding up the window.
  void add(shell::Runtime& runtime, context::OperationId name, Handler handler) {
    // The lambda owns the call and the reply; the handler gets references that end when it
    // returns, so it must not keep them for later work.
    runtime.add_operation(name, shell::on_pool([this, handler](Call call, Reply reply) { (this->*handler)(call, reply); }));
  }

  // The call's path, joined to its base directory and admitted by the scope, or the refusal.
  Result<fs::path> target(const Call& call) {
    auto path = shell::arg<std::string>(call.command, call.args, "path");
    if (!path) return path.error();
    auto base_name = shell::optional_arg<std::string>(call.command, call.args, "baseDir");
    if (!base_name) return base_name.error();
    std::optional<shell::BaseDirectory> base;
    if (*base_name) {
      // An unknown directory name is refused. Letting it through would leave base empty, and the
      // path would be checked as if no base had been asked for.
      base = shell::base_directory_named(**base_name);
      if (!base) return base::fail("未知的目录: " + **base_name);
    }
    return shell::check_path(call.scope, *paths_, *file_scope_, *path, base);
  }

  void write_file(Call& call, Reply& reply) {
    auto path = target(call);
    if (!path) return reply.reject(path.error().text);
    auto written = replace_file(*path, call.body);
    if (!written) return reply.reject(written.error().text);
    reply.resolve(nullptr);
  }

  void read_text_file(Call& call, Reply& reply) {
    auto path = target(call);
    if (!path) return reply.reject(path.error().text);
    // Directories, FIFOs, sockets, devices and a link in last place are turned away here, so the
    // loop below reads a regular file that has an end.
    auto opened = open_regular(locate(*path));
    if (!opened.fd) return reply.reject(io_error("读取文件失败", *path, opened.error));
    std::string content;
    char buffer[1 << 16];
    for (;;) {
      // A read may return less than the buffer holds, and only 0 means the end. A file of 150000
      // bytes can arrive as 65536, 65536 and 18928, followed by the 0.
      ssize_t n = ::read(opened.fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return reply.reject(io_error("读取文件失败", *path, errno));
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
    reply.resolve_text(std::move(content));  // bytes that are not UTF-8 arrive as U+FFFD
  }

  void exists(Call& call, Reply& reply) {
    auto path = target(call);
    if (!path) return reply.reject(path.error().text);
    auto entry = locate(*path);
    struct stat info {};
    // The first failing step gives the error, and 0 means the entry is there, whether file or
    // directory. The entry is not followed if it is a link; that becomes ELOOP and ends in a
    // rejection.
    int error = !entry.dir ? entry.error
                : ::fstatat(entry.dir.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                : S_ISLNK(info.st_mode) ? ELOOP
                                        : 0;
    if (error == 0) return reply.resolve(true);
    // Both mean that nothing is at the path: for /a/b/c, b is missing (ENOENT) or is a plain file
    // (ENOTDIR). Other errors, such as EACCES, leave the question open and so reject instead of
    // answering false.
    if (error == ENOENT || error == ENOTDIR) return reply.resolve(false);
    reply.reject(io_error("检查文件失败", *path, error));
  }

  void mkdir(Call& call, Reply& reply) {
    auto path = target(call);
    if (!path) return reply.reject(path.error().text);
    auto recursive = shell::optional_arg<bool>(call.command, call.args, "recursive");
    if (!recursive) return reply.reject(recursive.error().text);
    int error = 0;
    if (recursive->value_or(false)) {
      // Walks from the root and makes what is missing, so a directory that already exists is a
      // success. Directories made before a failing step stay.
      error = open_directory(*path, true).error;
    } else {
      auto entry = locate(*path);
      // Makes the last component alone: a missing parent fails in locate(), and an entry already
      // there gives EEXIST.
      error = !entry.dir ? entry.error : ::mkdirat(entry.dir.get(), entry.name.c_str(), 0777) != 0 ? errno : 0;
    }
    if (error != 0) return reply.reject(io_error("创建目录失败", *path, error));
    reply.resolve(nullptr);
  }

  void open(Call& call, Reply& reply) {
    auto path = target(call);
    if (!path) return reply.reject(path.error().text);
    Json options = call.args.value("options", Json::object());
    if (!options.is_object()) options = Json::object();
    // A value that is not a boolean counts as absent: "append": "yes" gives the fallback.
    auto flag = [&](const char* key, bool fallback) {
      return options.contains(key) && options[key].is_boolean() ? options[key].get<bool>() : fallback;
    };
    bool append = flag("append", false);
    // Append implies write unless the page says otherwise: {append: true} passes, while {} and
    // {append: true, write: false} are refused.
    if (!flag("write", append)) return reply.reject("文件句柄只能用于写入: " + path->string());
    auto entry = locate(*path);
    struct stat info {};
    bool present = entry.dir && ::fstatat(entry.dir.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    // With {write: true} alone both tests pass whether or not the file exists. Adding create:
    // false refuses a missing file, and adding createNew: true refuses an existing one.
    if (!present && !flag("create", true)) return reply.reject(io_error("打开文件失败", *path, ENOENT));
    if (present && flag("createNew", false)) return reply.reject(io_error("打开文件失败", *path, EEXIST));
    auto file = AtomicFile::begin(*path, append);
    if (!file) return reply.reject(file.error().text);
    reply.resolve(resources_->add(std::make_shared<WriteHandle>(std::move(file).value())));
  }

  void write(Call& call, Reply& reply) {
    auto rid = shell::arg<std::uint64_t>(call.command, call.args, "rid");
    if (!rid) return reply.reject(rid.error().text);
    auto handle = resources_->get<WriteHandle>(*rid);
    // An unknown rid is an ordinary case, since the page may write after closing.
    if (!handle) return reply.reject("文件句柄不存在或已关闭: " + std::to_string(*rid));
    auto written = handle->write(call.body);
    // Once the page has the answer only the table holds the handle, so a close or the end of the
    // application that follows at once drops it there and then.
    handle.reset();
    if (!written) return reply.reject(written.error().text);
    // The write reports success or failure without a count, so success stands for the whole body:
    // 5 bytes sent answer 5.
    reply.resolve(call.body.size());
  }

  // Null until setup() has run; the handlers use all three without a test.
  const shell::PathService* paths_ = nullptr;
  shell::RuntimeFileScope* file_scope_ = nullptr;
  shell::ResourceTable* resources_ = nullptr;
};

}  // namespace

std::unique_ptr<shell::Facility> make_fs_facility() { return std::make_unique<Facility>(); }

}  // namespace facilities
