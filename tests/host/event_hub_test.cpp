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

// A text message is made without building a JSON value: it must read exactly as the serialiser's.
TEST(EventHub, ATextMessageIsTheJsonOfTheSameValue) {
  shell::EventHub hub;
  std::vector<std::string> batches;
  hub.set_evaluator([&](const std::string& batch, std::function<void()> evaluated) {
    batches.push_back(batch);
    evaluated();
  });
  const std::string texts[] = {
      "",
      "{\"type\":\"progress\",\"message\":\"第 1 页 (1/3)\"}\n",
      "quote \" backslash \\ slash / tab \t cr \r bell \a escape \x1b del \x7f",
      std::string("nul \0 inside", 12),
      "\b\f\n\x01\x1f 乐谱🎵",
  };
  for (const auto& text : texts) {
    batches.clear();
    hub.channel(7).send_text("Stdout", text);
    turn_loop();
    ASSERT_EQ(batches.size(), 1u);
    const shell::Json expected = shell::Json::array({{{"id", 7}, {"payload", {{"event", "Stdout"}, {"payload", text}}}}});
    EXPECT_EQ(batches[0], expected.dump()) << text;
    EXPECT_EQ(shell::Json::parse(batches[0])[0]["payload"]["payload"], text);
  }
}
