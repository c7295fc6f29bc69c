// A store whose court lines do not record the booking they charge (written
// before they did, or by a program whose pulls dropped what they recorded),
// opened by this program: every booking is charged by the comanda whose line
// describes it, and each is settled once, by that comanda's closing.
#include <filesystem>
#include <set>
#include <string>

#include "order_api_fixture.h"
#include "store/schema.h"

namespace kv::test {
namespace {

using nlohmann::json;

// The parameter: the store already has the booking column (its lines' are
// all NULL after a pull), else it predates it.
class UpgradedCourtLinesApi : public OrderApiTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Comandas, in the order they close:
  //   renamed: bookings x and y of a court renamed since their lines were
  //            written;
  //   days:    bookings z1 and z2 of the same court and hours on two dates;
  //   left:    a line of booking v, since added to `moved` (where it is
  //            linked now), and the cancelled line of booking w;
  //   moved:   the line of booking v.
  void lay_out_store(const std::filesystem::path& dir) override {
    std::filesystem::create_directories(dir);
    auto conn = sql::Connection::open((dir / "kivrotan.db").string());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(create_schema(*conn).ok());
    for (std::string_view statement : migration_statements()) (void)conn->execute(statement);
    if (GetParam()) {
      ASSERT_TRUE(conn->execute("ALTER TABLE order_items ADD COLUMN booking_id TEXT").ok());
      ASSERT_TRUE(conn->execute_batch(route_index_sql()).ok());
    }
    auto laid = conn->execute_batch(R"SQL(
      INSERT INTO arenas(id, name, slug, created_at, updated_at) VALUES
        ('arena-old', 'Arena Antiga', 'arena-antiga', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z');
      INSERT INTO courts(id, arena_id, name, created_at) VALUES
        ('c-new', 'arena-old', 'Quadra Nova', '2030-01-01T00:00:00.000Z'),
        ('c-1', 'arena-old', 'Quadra 1', '2030-01-01T00:00:00.000Z');
      INSERT INTO cash_registers(id, arena_id, status, opened_at) VALUES
        ('register', 'arena-old', 'ABERTO', '2030-01-01T00:00:00.000Z');
      INSERT INTO orders(id, arena_id, code, status, opened_at, updated_at) VALUES
        ('renamed', 'arena-old', 1, 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z'),
        ('days', 'arena-old', 2, 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z'),
        ('left', 'arena-old', 3, 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z'),
        ('moved', 'arena-old', 4, 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z');
      INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, price_cents,
                           order_id, created_at, updated_at) VALUES
        ('x', 'arena-old', 'c-new', 'Ana', '2030-01-10', 8, 1, 8000, 'renamed', '2030-01-01T00:00:01.000Z', 't'),
        ('y', 'arena-old', 'c-new', 'Ana', '2030-01-10', 9, 1, 8000, 'renamed', '2030-01-01T00:00:02.000Z', 't'),
        ('z1', 'arena-old', 'c-1', 'Bia', '2030-01-10', 18, 1, 8000, 'days', '2030-01-01T00:00:04.000Z', 't'),
        ('z2', 'arena-old', 'c-1', 'Bia', '2030-01-11', 18, 1, 8000, 'days', '2030-01-01T00:00:03.000Z', 't'),
        ('v', 'arena-old', 'c-1', 'Caio', '2030-01-10', 10, 1, 8000, 'moved', '2030-01-01T00:00:05.000Z', 't'),
        ('w', 'arena-old', 'c-1', 'Caio', '2030-01-10', 11, 1, 8000, 'left', '2030-01-01T00:00:06.000Z', 't');
      INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, total_cents,
                              destination, source, kitchen_status, created_at, updated_at) VALUES
        ('renamed-x', 'renamed', NULL, 'Quadra Velha — 08:00 às 09:00', 1, 8000, 8000, 'QUADRA', 'AGENDA',
         'ENTREGUE', '2030-01-02T00:00:01.000Z', 't'),
        ('renamed-y', 'renamed', NULL, 'Quadra Velha — 09:00 às 10:00', 1, 8000, 8000, 'QUADRA', 'AGENDA',
         'ENTREGUE', '2030-01-02T00:00:02.000Z', 't'),
        ('days-1', 'days', NULL, 'Quadra 1 — 18:00 às 19:00', 1, 8000, 8000, 'QUADRA', 'AGENDA', 'ENTREGUE',
         '2030-01-02T00:00:03.000Z', 't'),
        ('days-2', 'days', NULL, 'Quadra 1 — 18:00 às 19:00', 1, 8000, 8000, 'QUADRA', 'AGENDA', 'ENTREGUE',
         '2030-01-02T00:00:04.000Z', 't'),
        ('left-v', 'left', NULL, 'Quadra 1 — 10:00 às 11:00', 1, 8000, 8000, 'QUADRA', 'AGENDA', 'ENTREGUE',
         '2030-01-02T00:00:05.000Z', 't'),
        ('left-w', 'left', NULL, 'Quadra 1 — 11:00 às 12:00', 1, 8000, 8000, 'QUADRA', 'AGENDA', 'CANCELADO',
         '2030-01-02T00:00:06.000Z', 't'),
        ('moved-v', 'moved', NULL, 'Quadra 1 — 10:00 às 11:00', 1, 8000, 8000, 'QUADRA', 'AGENDA', 'ENTREGUE',
         '2030-01-02T00:00:07.000Z', 't');
    )SQL");
    ASSERT_TRUE(laid.ok()) << laid.error().message;
  }

  std::set<std::string> paid_bookings() {
    std::set<std::string> out;
    auto r = db.with([&](sql::Connection& c) -> Result<std::vector<std::string>> {
      return c.query_map<std::string>("SELECT id FROM bookings WHERE paid = 1 AND status = 'CONCLUIDO'", {},
                                      [](const sql::Row& row) { return row.get<std::string>(0); });
    });
    EXPECT_TRUE(r.ok());
    if (r.ok()) out.insert(r->begin(), r->end());
    return out;
  }
};

TEST_P(UpgradedCourtLinesApi, EachBookingIsChargedByItsLineAndSettledOnce) {
  exec("INSERT INTO orders(id, arena_id, code, status, opened_at, updated_at) VALUES "
       "('fresh', 'arena-old', 5, 'ABERTA', '2030-01-03T00:00:00.000Z', '2030-01-03T00:00:00.000Z')");

  // A booking still charged on an open comanda is not charged again; the
  // one whose line was cancelled is free.
  const std::pair<std::string, int> adds[] = {{"x", 409}, {"y", 409}, {"z1", 409}, {"z2", 409},
                                              {"v", 409}, {"w", 201}};
  for (const auto& [booking, status] : adds) {
    auto added = call("POST", "/api/orders/fresh/items", {{"bookingId", booking}});
    EXPECT_EQ(added.status, status) << booking << " " << added.text;
  }

  struct Closing {
    std::string comanda;
    int64_t owed;
    std::set<std::string> settles;
  };
  const Closing closings[] = {
      {"renamed", 16000, {"x", "y"}},
      {"days", 16000, {"z1", "z2"}},
      {"left", 8000, {}},  // its line of v no longer charges v; w's line was cancelled
      {"moved", 8000, {"v"}},
      {"fresh", 8000, {"w"}},
  };
  std::set<std::string> paid_before = paid_bookings();
  ASSERT_TRUE(paid_before.empty());
  for (const Closing& c : closings) {
    auto paid = call("POST", "/api/orders/" + c.comanda + "/payments", {{"amountCents", c.owed}});
    ASSERT_EQ(paid.status, 201) << c.comanda << " " << paid.text;
    EXPECT_EQ(paid.body["closed"], true) << c.comanda;
    std::set<std::string> paid_now = paid_bookings();
    std::set<std::string> settled;
    for (const auto& id : paid_now)
      if (!paid_before.count(id)) settled.insert(id);
    EXPECT_EQ(settled, c.settles) << c.comanda;
    paid_before = paid_now;
  }
  EXPECT_EQ(paid_before, (std::set<std::string>{"v", "w", "x", "y", "z1", "z2"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, UpgradedCourtLinesApi, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LinesThatLostTheirBooking" : "BeforeTheBookingColumn";
                         });

}  // namespace
}  // namespace kv::test
