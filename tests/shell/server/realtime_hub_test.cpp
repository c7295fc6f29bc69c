/*
 * Tests the JSON form of realtime events and the hub that fans them out. Event JSON keeps a fixed
 * member order, leaves out absent members and sorts meta object names by bytes at every depth.
 * Subscriptions see only events published after subscribing, in order, and a lagging one skips
 * ahead to the oldest event the ring still holds. arm registers a one-shot wake, and
 * publish_realtime stamps the time from the test clock.
 */
#include "shell/realtime/realtime_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/realtime/publish_realtime.h"
#include "store/clock.h"

namespace kv {
namespace {

// Builds an "orders"/"updated" event whose id is `n`, so the tests can tell events apart by id.
RealtimeEvent event(int n) {
  RealtimeEvent e;
  e.channel = "orders";
  e.action = "updated";
  e.id = std::to_string(n);
  return e;
}

TEST(RealtimeEventTest, JsonKeepsDeclaredOrderAndLeavesOutAbsentMembers) {
  // Absent id and meta are omitted entirely, and the timestamp comes last.
  RealtimeEvent bare{"sync", "synced", std::nullopt, std::nullopt, 1700000000123};
  EXPECT_EQ(realtime_event_json(bare), R"({"channel":"sync","action":"synced","timestamp":1700000000123})");
  nlohmann::json meta = {{"z", 1}, {"a", 2}};
  RealtimeEvent full{"orders", "item_added", "o1", nlohmann::ordered_json(meta), 5};
  EXPECT_EQ(realtime_event_json(full),
            R"({"channel":"orders","action":"item_added","id":"o1","meta":{"a":2,"z":1},"timestamp":5})");
}

// Publishers build meta in any order; the stream always writes the members
// of its objects in ascending byte order of the names, at every depth, and
// keeps the order of array elements.
TEST(RealtimeEventTest, MetaObjectsAreWrittenInByteOrderOfTheirNames) {
  struct Case {
    const char* name;
    nlohmann::ordered_json meta;
    const char* written;
  };
  nlohmann::ordered_json flat;
  flat["zeta"] = 1;
  flat["alpha"] = 2;
  nlohmann::ordered_json bytes;  // upper case before lower case, UTF-8 after ASCII
  bytes["\u00e9"] = 1;
  bytes["b"] = 2;
  bytes["B"] = 3;
  bytes["_"] = 4;
  bytes["a1"] = 5;
  bytes["a"] = 6;
  nlohmann::ordered_json inner;
  inner["y"] = true;
  inner["x"] = nullptr;
  nlohmann::ordered_json nested;
  nested["tables"] = nlohmann::ordered_json::array({inner, 3, "z"});
  nested["order"] = inner;
  nested["count"] = 2;
  const Case cases[] = {
      {"flat", flat, R"({"alpha":2,"zeta":1})"},
      {"bytes", bytes, "{\"B\":3,\"_\":4,\"a\":6,\"a1\":5,\"b\":2,\"\u00e9\":1}"},
      {"nested", nested, R"({"count":2,"order":{"x":null,"y":true},"tables":[{"x":null,"y":true},3,"z"]})"},
      {"array", nlohmann::ordered_json::array({inner, inner}), R"([{"x":null,"y":true},{"x":null,"y":true}])"},
      {"scalar", nlohmann::ordered_json("texto"), R"("texto")"},
      {"empty", nlohmann::ordered_json::object(), "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealtimeEvent e{"orders", "updated", "o1", c.meta, 7};
    EXPECT_EQ(realtime_event_json(e), std::string(R"({"channel":"orders","action":"updated","id":"o1","meta":)") +
                                          c.written + R"(,"timestamp":7})");
  }
}

TEST(RealtimeHubTest, SubscriberSeesOnlyLaterEventsInOrder) {
  auto hub = create_realtime_hub();
  hub->publish(event(0));
  auto sub = hub->subscribe();
  EXPECT_TRUE(sub->take().empty());
  hub->publish(event(1));
  hub->publish(event(2));
  auto got = sub->take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->event.id, "1");
  EXPECT_EQ(got[1]->event.id, "2");
  EXPECT_TRUE(sub->take().empty());
}

TEST(RealtimeHubTest, LaggingSubscriberSkipsToTheOldestHeldEvent) {
  auto hub = create_realtime_hub();
  auto slow = hub->subscribe();
  auto fast = hub->subscribe();
  // `fast` takes every tenth publish, so it never falls behind; only `slow` lags.
  for (int i = 0; i < 1000; ++i) {
    hub->publish(event(i));
    if (i % 10 == 0) EXPECT_FALSE(fast->take().empty());
  }
  fast->take();
  auto got = slow->take();
  ASSERT_EQ(got.size(), RealtimeHub::kCapacity);
  // 999 − 744 + 1 = 256 events remain, so the ring keeps the newest kCapacity of them.
  EXPECT_EQ(got.front()->event.id, "744");
  EXPECT_EQ(got.back()->event.id, "999");
  // Once caught up, the lagging subscriber receives new events normally.
  hub->publish(event(1000));
  auto live = slow->take();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->event.id, "1000");
}

TEST(RealtimeHubTest, PublishingWithoutSubscribersKeepsNothingBeyondTheRing) {
  auto hub = create_realtime_hub();
  // A later subscriber sees none of the earlier events, and dropping the subscription unregisters
  // it.
  for (int i = 0; i < 1000; ++i) hub->publish(event(i));
  auto sub = hub->subscribe();
  EXPECT_TRUE(sub->take().empty());
  EXPECT_EQ(hub->subscriber_count(), 1u);
  sub.reset();
  EXPECT_EQ(hub->subscriber_count(), 0u);
}

TEST(RealtimeHubTest, ArmRefusesWhilePendingAndWakesOnce) {
  auto hub = create_realtime_hub();
  auto sub = hub->subscribe();
  std::atomic<int> wakes{0};
  // The callback fires once for two publishes. arm refuses while events are pending, and disarm
  // cancels a pending arm.
  ASSERT_TRUE(sub->arm([&] { ++wakes; }));
  hub->publish(event(1));
  hub->publish(event(2));
  EXPECT_EQ(wakes, 1);  // one-shot
  EXPECT_FALSE(sub->arm([&] { ++wakes; }));
  EXPECT_EQ(sub->take().size(), 2u);
  ASSERT_TRUE(sub->arm([&] { ++wakes; }));
  sub->disarm();
  hub->publish(event(3));
  EXPECT_EQ(wakes, 1);
}

TEST(RealtimeHubTest, ConcurrentPublishersAndReadersLoseNothingWithinCapacity) {
  auto hub = create_realtime_hub();
  auto sub = hub->subscribe();
  std::atomic<bool> done{false};
  std::size_t seen = 0;
  std::thread reader([&] {
    while (!done || seen < 200) {
      seen += sub->take().size();
      if (done && seen >= 200) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  // 4 writers × 50 = 200 events. The 1 ms pauses keep the backlog under capacity so none are
  // skipped. The reader runs until writers are done and all 200 are counted.
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        hub->publish(event(w * 100 + i));
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(seen, 200u);
}

TEST(PublishRealtimeTest, StampsTheCurrentTimeAndToleratesNoHub) {
  // A fixed clock of 1234567 ms becomes the event's timestamp. It is reset before the asserts so
  // later tests see the real clock.
  set_clock_for_testing([] { return TimePoint(std::chrono::milliseconds(1234567)); });
  auto hub = create_realtime_hub();
  auto sub = hub->subscribe();
  publish_realtime(hub, "stock", "adjusted", std::nullopt, std::nullopt);
  // A null hub must be ignored, so only one event reaches the subscriber.
  publish_realtime(nullptr, "stock", "adjusted");
  set_clock_for_testing(nullptr);
  auto got = sub->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->json, R"({"channel":"stock","action":"adjusted","timestamp":1234567})");
}

}  // namespace
}  // namespace kv
