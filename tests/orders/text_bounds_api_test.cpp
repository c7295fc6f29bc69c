// The text members the comanda, kitchen, payment and waiter-call routes
// store from a request, each at its bound and one character past it.
#include <string>

#include "order_api_fixture.h"
#include "store/ids.h"
#include "support/text_bounds.h"

namespace kv::test {
namespace {

using nlohmann::json;

class OrderTextBounds : public OrderApiTest {
 protected:
  // A fresh open line of the demo comanda, for a kitchen status change.
  std::string open_line() {
    // Each kitchen case gets its own new line, inserted directly with a fresh id into the demo
    // comanda.
    const std::string id = new_uuid();
    exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, created_at, "
         "updated_at) VALUES (?1, ?2, 'Cerveja', 1, 100, 100, '2030-01-01T00:00:00.000Z', "
         "'2030-01-01T00:00:00.000Z')",
         {id, demo_order_id()});
    return id;
  }
};

TEST_F(OrderTextBounds, EachStoredTextMemberAtItsBoundAndOnePast) {
  const std::string order = demo_order_id();
  const std::string product = product_id("Aluguel Raquete Beach Tennis");
  // The case list sends each request through the fixture's call.
  TextMemberCases cases([this](const std::string& method, const std::string& path, const json& body) {
    return call(method, path, body);
  });
  for (const char* name : {"customerName", "customerPhone"})
    cases.body("POST", "/api/orders", name, TextKind::Label);
  for (const char* name : {"customerName", "customerPhone"})
    cases.body("PATCH", "/api/orders/" + order, name, TextKind::Label);
  cases.body("PATCH", "/api/orders/" + order, "notes", TextKind::Note);
  for (const char* name : {"source", "kitchenStatus"})
    cases.body("POST", "/api/orders/" + order + "/items", name, TextKind::Label, {{"productId", product}});
  cases.body("POST", "/api/orders/" + order + "/items", "notes", TextKind::Note, {{"productId", product}});
  // With closeIfPaid false, a one-cent payment never closes the demo comanda, so the remaining
  // cases still find it open.
  const json one_cent{{"amountCents", 1}, {"closeIfPaid", false}};
  cases.body("POST", "/api/orders/" + order + "/payments", "method", TextKind::Label, one_cent);
  cases.body("POST", "/api/orders/" + order + "/payments", "notes", TextKind::Note, one_cent);
  cases.body("POST", "/api/tables/call", "customerName", TextKind::Label, {{"tableNumber", 1}});
  cases.body("POST", "/api/tables/call", "reason", TextKind::Note, {{"tableNumber", 1}});
  // The kitchen case is built by hand because each request needs a new line id, made at call time.
  cases.add({"PATCH /api/kitchen", "kitchenStatus", TextKind::Label, [this](const std::string& text) {
               return call("PATCH", "/api/kitchen", {{"itemId", open_line()}, {"kitchenStatus", text}});
             }});

  // The sync_outbox row count lets the check see whether each request stored anything.
  expect_text_bounds(cases, [this] { return integer("SELECT COUNT(*) FROM sync_outbox"); });
}

}  // namespace
}  // namespace kv::test
