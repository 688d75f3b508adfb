#pragma once
// One child process of the page: spawned with pipes, read by a thread of its own, written by another.
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/child_registry.hpp"
#include "base/result.hpp"

namespace facilities::process {

enum class Stream { out, err };

// Receives a child's output and its end, in order, on the child's reading thread.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void data(Stream stream, std::string_view bytes) = 0;
  virtual void end(Stream stream) = 0;
  virtual void terminated(std::optional<int> code, std::optional<int> signal) = 0;
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // added to the inherited one
  bool close_stdin = false;                        // the child reads nothing
};

class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  using WriteDone = std::function<void(base::Result<void>)>;

  // Starts the program; it dies with the host (even a killed one) and is registered until reaped.
  // Call on a thread that lives as long as the process (the main thread): the death signal follows it.
  static base::Result<std::shared_ptr<ChildProcess>> spawn(const SpawnRequest& request,
                                                            std::unique_ptr<OutputSink> sink,
                                                            shell::ChildRegistry& registry);
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Writes the whole text, after every earlier write; `done` runs on the writing thread.
  void write(std::string bytes, WriteDone done);
  void kill();

 private:
  ChildProcess(pid_t pid, int pidfd, int in, int out, int err, std::unique_ptr<OutputSink> sink,
               shell::ChildRegistry& registry);
  void start_threads();
  void read_loop();
  void write_loop();
  void drain(int& fd, Stream stream);
  void close_output(int& fd, Stream stream);

  struct WriteJob {
    std::string bytes;
    WriteDone done;
  };

  pid_t pid_;
  int pidfd_;
  int stdin_fd_;
  int stdout_fd_;
  int stderr_fd_;
  std::unique_ptr<OutputSink> sink_;
  shell::ChildRegistry& registry_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WriteJob> jobs_;
  bool ended_ = false;
};

}  // namespace facilities::process
