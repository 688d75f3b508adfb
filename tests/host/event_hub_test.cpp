// Deliveries reach the page one batch at a time, and producers can wait for room.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/events.hpp"

namespace {

struct Page {
  std::vector<std::string> batches;
  std::vector<std::function<void()>> unfinished;
};

void turn_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(EventHub, OneBatchAtATimeInThePage) {
  shell::EventHub hub;
  Page page;
  hub.set_evaluator([&](const std::string& batch, std::function<void()> evaluated) {
    page.batches.push_back(batch);
    page.unfinished.push_back(std::move(evaluated));
  });
  hub.deliver(1, "a");
  hub.deliver(1, "b");
  turn_loop();
  ASSERT_EQ(page.batches.size(), 1u);
  // The batch is the JSON text of its items, not script.
  EXPECT_EQ(page.batches[0], R"([{"id":1,"payload":"a"},{"id":1,"payload":"b"}])");

  // While the page still runs the first batch, later deliveries wait and then go together, in order.
  hub.deliver(1, "c");
  hub.deliver(2, "d");
  turn_loop();
  EXPECT_EQ(page.batches.size(), 1u);
  page.unfinished[0]();
  turn_loop();
  ASSERT_EQ(page.batches.size(), 2u);
  EXPECT_EQ(page.batches[1], R"([{"id":1,"payload":"c"},{"id":2,"payload":"d"}])");
  page.unfinished[1]();
  turn_loop();
}

TEST(EventHub, AProducerWaitsUntilThePageHasTakenItsShare) {
  shell::EventHub hub;
  std::vector<std::function<void()>> unfinished;
  hub.set_evaluator([&](const std::string&, std::function<void()> evaluated) { unfinished.push_back(evaluated); });
  std::atomic<int> sent = 0;
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) {
      hub.deliver(1, std::string(1000, 'x'));
      hub.wait_for_room(500);
      ++sent;
    }
  });
  // Each delivery waits for its batch to be taken by the page before the next one is made.
  for (int expected = 1; expected <= 3; ++expected) {
    while (unfinished.size() < static_cast<std::size_t>(expected)) g_main_context_iteration(nullptr, TRUE);
    unfinished.back()();
  }
  producer.join();
  EXPECT_EQ(sent, 3);
  turn_loop();
}

}  // namespace

// A text travels after the batch as it is; the item says how many UTF-16 units of it are its own.
TEST(EventHub, TextsFollowTheBatchAsTheyAre) {
  shell::EventHub hub;
  std::vector<std::string> batches;
  hub.set_evaluator([&](const std::string& batch, std::function<void()> evaluated) {
    batches.push_back(batch);
    evaluated();
  });
  hub.deliver(1, "a");
  hub.channel(7).send_text("Stdout", "{\"message\":\"第 1 页\"}\n");
  hub.channel(7).send_text("Stdout", "");
  hub.channel(7).send_text("Stdout", "b\n");
  hub.channel(7).send_text("Stderr", "🎵\\\n");
  hub.channel(8).send_text("Stderr", "c");
  hub.deliver(1, "d");
  hub.channel(8).send_text("Stderr", "e");
  turn_loop();
  ASSERT_EQ(batches.size(), 1u);
  // Texts in a row for one callback and event share an item; anything else between them starts another.
  EXPECT_EQ(batches[0], R"([{"id":1,"payload":"a"},{"id":7,"payload":{"event":"Stdout"},"texts":[20,0,2]},)"
                        R"({"id":7,"payload":{"event":"Stderr"},"texts":[4]},{"id":8,"payload":{"event":"Stderr"},"texts":[1]},)"
                        R"({"id":1,"payload":"d"},{"id":8,"payload":{"event":"Stderr"},"texts":[1]}])"
                        "\n{\"message\":\"第 1 页\"}\nb\n🎵\\\nce");

  // A text that holds a NUL goes escaped in its item, where the string argument cannot cut it short.
  batches.clear();
  const std::string odd("a\0\"\\\x01\x1f\t乐", 10);
  hub.channel(7).send_text("Stdout", odd);
  turn_loop();
  ASSERT_EQ(batches.size(), 1u);
  const shell::Json expected = shell::Json::array({{{"id", 7}, {"payload", {{"event", "Stdout"}, {"payload", odd}}}}});
  EXPECT_EQ(batches[0], expected.dump());
  EXPECT_EQ(shell::Json::parse(batches[0])[0]["payload"]["payload"], odd);
}
