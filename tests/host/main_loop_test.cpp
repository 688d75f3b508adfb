// The one hand-off to the main loop and the one pool for blocking work.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/blocking.hpp"
#include "shell/main_loop.hpp"

namespace {

// Runs the main context until `done` holds; each turn blocks until a source is ready.
template <class Predicate>
void run_until(Predicate done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

TEST(MainLoop, TasksFromAnyThreadRunOnTheMainThreadInOrder) {
  const auto main_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      shell::post_to_main([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop turns";
  run_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (auto id : threads) EXPECT_EQ(id, main_thread);
}

TEST(MainLoop, RunOnMainRunsAtOnceFromTheLoopAndWaitsForItOtherwise) {
  bool outside = false;
  shell::run_on_main([&] { outside = true; });
  EXPECT_FALSE(outside) << "no loop runs: the task waits for one";
  bool inside = false, inside_at_once = false;
  shell::post_to_main([&] {
    shell::run_on_main([&] { inside = true; });
    inside_at_once = inside;
  });
  run_until([&] { return outside && inside; });
  EXPECT_TRUE(inside_at_once);
}

// The process is exiting: the web view's reply a task holds must not be released on the answering thread.
TEST(MainLoop, OnceTheLoopHasEndedATaskFromAnotherThreadIsNeitherRunNorReleasedThere) {
  struct Held {
    Held(std::atomic<int>& released, std::thread::id& released_on) : released(released), released_on(released_on) {}
    std::atomic<int>& released;
    std::thread::id& released_on;
    ~Held() {
      released_on = std::this_thread::get_id();
      ++released;
    }
  };
  std::atomic<int> ran = 0, released = 0;
  std::thread::id released_on;
  std::thread worker([&] {
    auto held = std::make_shared<Held>(released, released_on);
    shell::post_to_main([&ran, held] { ++ran; });
  });
  worker.join();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(released, 0);
  // Only a turn of the main loop would run it, and release it there.
  run_until([&] { return released > 0; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(released_on, std::this_thread::get_id());
}

TEST(Blocking, WorkRunsOffTheMainThreadAndItsResultComesBackThroughTheMainLoop) {
  const auto main_thread = std::this_thread::get_id();
  std::thread::id worked_on, answered_on;
  bool answered = false;
  shell::run_blocking([&] {
    worked_on = std::this_thread::get_id();
    shell::post_to_main([&] {
      answered_on = std::this_thread::get_id();
      answered = true;
    });
  });
  run_until([&] { return answered; });
  EXPECT_NE(worked_on, main_thread);
  EXPECT_EQ(answered_on, main_thread);
}

}  // namespace
