// JSON nested far deeper than the limit, from the remote service and from the
// outbox: the cycle survives, applies what is readable and pushes the rest.
#include <gtest/gtest.h>

#include "sync/sync_cycle.h"
#include "sync_fixture.h"

namespace kv::test {
namespace {

// Builds `levels` opening brackets followed by as many closing ones, e.g. deep_array(3) is
// "[[[]]]"; the tests use 60000 levels.
std::string deep_array(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

class DeepJson : public SyncFixture {};

TEST_F(DeepJson, SnapshotMembersNestedTooDeepTakeTheirDefault) {
  json booking = booking_json("b1", "A1", "R1", false);
  // Placeholder strings are dumped as quoted markers and then swapped textually, so the deep
  // nesting exists only in the bytes the remote sends.
  booking["students"] = "@STUDENTS@";
  json order = order_json("o1", "A1");
  json payment = payment_json("pay1", "o1");
  payment["itemsPaid"] = "@ITEMS@";
  order["payments"] = json::array({payment});
  json snapshot{{"arena", arena_json("A1")},
                {"products", {product_json("p1", "A1")}},
                {"bookings", {booking}},
                {"orders", {order}}};
  std::string text = snapshot.dump();
  for (const char* marker : {"\"@STUDENTS@\"", "\"@ITEMS@\""}) {
    auto at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    // The quotes are replaced along with the marker, so the member's value becomes the bare deep
    // array.
    text.replace(at, std::string(marker).size(), deep_array(60000));
  }
  FakeReply reply = FakeReply::text(200, text);
  // Set by hand because the reply is built as plain text.
  reply.headers = {{"Content-Type", "application/json"}};
  remote.on("GET", "/api/sync", reply);

  auto cycle = run_sync_cycle(*state);
  ASSERT_TRUE(cycle.ok()) << cycle.error().message;
  EXPECT_EQ(store.rows("products"), 1);
  // The over-deep members fall back to "[]" while the rest of the snapshot, such as the product,
  // is still stored.
  EXPECT_EQ(store.text("SELECT students_json FROM bookings WHERE id = 'b1'"), "[]");
  EXPECT_EQ(store.text("SELECT items_paid FROM payments WHERE id = 'pay1'"), "[]");
}

TEST_F(DeepJson, OutboxPayloadNestedTooDeepIsPushedAsAnEmptyObject) {
  store.exec(
      "INSERT INTO sync_outbox (op_id, entity, entity_id, action, payload_json, created_at) "
      "VALUES ('op-1', 'order', 'o1', 'create', ?1, '2025-01-01T00:00:00.000Z')",
      {"{\"items\":" + deep_array(60000) + "}"});
  remote.on("POST", "/api/sync/push", FakeReply::json(200, {{"appliedIds", {"op-1"}}, {"rejected", json::array()}}));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", arena_json("A1")}}));

  auto cycle = run_sync_cycle(*state);
  ASSERT_TRUE(cycle.ok()) << cycle.error().message;
  auto pushes = remote.requests();
  bool seen = false;
  for (const auto& r : pushes) {
    if (r.path != "/api/sync/push") continue;
    seen = true;
    // Each push carries the unreadable payload as an empty object, and the op is still sent.
    EXPECT_EQ(r.json()["ops"][0]["payload"], json::object());
  }
  EXPECT_TRUE(seen);
}

TEST_F(DeepJson, PushVerdictNestedTooDeepIsAnInvalidAnswer) {
  store.enqueue("order", "o1", "create", {{"id", "o1"}});
  // A 200 reply whose appliedIds is too deep to read.
  remote.on("POST", "/api/sync/push", FakeReply::text(200, "{\"appliedIds\":" + deep_array(60000) + "}"));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", arena_json("A1")}}));
  auto cycle = run_sync_cycle(*state);
  ASSERT_FALSE(cycle.ok());
  EXPECT_NE(cycle.error().message.find("Resposta inválida do servidor"), std::string::npos) << cycle.error().message;
  // No verdict was read, so the op stays in the outbox for a later cycle.
  EXPECT_EQ(store.rows("sync_outbox"), 1);
}

}  // namespace
}  // namespace kv::test
