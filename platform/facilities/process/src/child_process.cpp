#include "child_process.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

namespace facilities::process {
namespace {

constexpr std::size_t read_size = 64 * 1024;

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

struct ChildSetup {
  pid_t parent;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void child_setup(gpointer data) {
  auto* setup = static_cast<ChildSetup*>(data);
  // The host ignores SIGPIPE; the child starts with the default disposition and no blocked signals.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Dies with the host, however the host ends; the host may already be gone by now.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != setup->parent) _exit(127);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

base::Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const SpawnRequest& request,
                                                                 std::unique_ptr<OutputSink> sink,
                                                                 shell::ChildRegistry& registry) {
  std::vector<const char*> argv;
  argv.push_back(request.program.c_str());
  for (const auto& argument : request.arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  g_auto(GStrv) envp = g_get_environ();
  for (const auto& [name, value] : request.environment) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);

  ChildSetup setup{getpid()};
  GPid pid = 0;
  int in = -1, out = -1, err = -1;
  g_autoptr(GError) error = nullptr;
  gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, child_setup, &setup, -1, -1, -1, nullptr, nullptr, 0,
      &pid, &in, &out, &err, &error);
  if (!started) return base::fail(error->message);
  registry.add(pid);
  if (request.close_stdin) close_fd(in);
  std::shared_ptr<ChildProcess> child(new ChildProcess(pid, open_pidfd(pid), in, out, err, std::move(sink), registry));
  child->start_threads();
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int pidfd, int in, int out, int err, std::unique_ptr<OutputSink> sink,
                           shell::ChildRegistry& registry)
    : pid_(pid), pidfd_(pidfd), stdin_fd_(in), stdout_fd_(out), stderr_fd_(err), sink_(std::move(sink)),
      registry_(registry) {}

ChildProcess::~ChildProcess() {
  close_fd(pidfd_);
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::start_threads() {
  // Each thread keeps the child alive until it is done with it.
  std::thread([self = shared_from_this()] { self->read_loop(); }).detach();
  std::thread([self = shared_from_this()] { self->write_loop(); }).detach();
}

void ChildProcess::write(std::string bytes, WriteDone done) {
  std::lock_guard lock(mutex_);
  jobs_.push_back({std::move(bytes), std::move(done)});
  wake_.notify_one();
}

void ChildProcess::kill() {
  // Through the pidfd the signal cannot reach another process that reuses the number.
  if (pidfd_ >= 0) syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  else if (registry_.contains(pid_)) ::kill(pid_, SIGKILL);
}

void ChildProcess::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !jobs_.empty() || ended_; });
    if (jobs_.empty()) break;
    WriteJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    base::Result<void> result;
    std::string_view rest = job.bytes;
    while (!rest.empty()) {
      ssize_t written = stdin_fd_ >= 0 ? ::write(stdin_fd_, rest.data(), rest.size()) : (errno = EPIPE, -1);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        result = base::fail(g_strerror(errno));
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    job.done(std::move(result));
    lock.lock();
  }
  lock.unlock();
  close_fd(stdin_fd_);
}

void ChildProcess::close_output(int& fd, Stream stream) {
  close_fd(fd);
  sink_->end(stream);
}

void ChildProcess::drain(int& fd, Stream stream) {
  if (fd < 0) return;
  // What the child wrote before it ended is in the pipe, at most its capacity; a grandchild that holds
  // the pipe (and may go on writing) is not waited for.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int capacity = fcntl(fd, F_GETPIPE_SZ);
  std::size_t left = capacity > 0 ? static_cast<std::size_t>(capacity) : read_size;
  std::string buffer(read_size, '\0');
  while (left > 0) {
    ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
    sink_->data(stream, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  close_output(fd, stream);
}

void ChildProcess::read_loop() {
  std::string buffer(read_size, '\0');
  bool exited = false;
  while (!exited) {
    pollfd fds[3] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // Without a pidfd the end of both streams stands for the end of the child.
    if (pidfd_ < 0 && stdout_fd_ < 0 && stderr_fd_ < 0) break;
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int& fd = i == 0 ? stdout_fd_ : stderr_fd_;
      Stream stream = i == 0 ? Stream::out : Stream::err;
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) close_output(fd, stream);
      else sink_->data(stream, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (fds[2].revents & POLLIN) exited = true;
  }
  drain(stdout_fd_, Stream::out);
  drain(stderr_fd_, Stream::err);

  // Out of the registry before the number is freed, so the exit-time kill cannot hit a reused pid.
  registry_.remove(pid_);
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(pid_, &status, 0);
  while (reaped < 0 && errno == EINTR);
  std::optional<int> code, signal;
  if (reaped == pid_ && WIFEXITED(status)) code = WEXITSTATUS(status);
  else if (reaped == pid_ && WIFSIGNALED(status)) signal = WTERMSIG(status);
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake_.notify_one();
  }
  sink_->terminated(code, signal);
}

}  // namespace facilities::process
