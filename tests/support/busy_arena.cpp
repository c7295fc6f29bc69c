/*
 * Fills an existing demo store with a busy arena whose rows all come from one seeded generator, so
 * the same seed and the same starting store give the same rows. It first reads the active arena's
 * priced products, courts, tables, staff and the next order code, then inserts in one transaction:
 * staff up to the shape's count, comandas day by day with their items, stock movements and
 * payments, then bookings, financial entries, time clocks and cash registers. The returned facts
 * carry the arena id, the date range, every staff id and the ids of the comandas left open.
 */
#include "support/busy_arena.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <tuple>

#include "store/active_arena.h"
#include "store/dates.h"
#include "store/password.h"

namespace kv::test {

namespace {

using Rng = std::mt19937;

// A priced product as read back; price and cost are per unit, in cents.
struct Product {
  std::string id, name, destination;
  int64_t price = 0, cost = 0;
};

// A court and its hourly rate, which becomes the price of each one-hour booking.
struct Court {
  std::string id;
  int64_t rate = 0;
};

// A version-4 UUID text drawn from the generator, so ids repeat run to run.
std::string uuid_from(Rng& rng) {
  char out[37];
  const uint32_t a = rng(), b = rng(), c = rng(), d = rng();
  // Four draws fill the 32 hex digits; the literal 4 sets the version nibble and 0x8000 with
  // twelve bits of c sets the variant's top bits, leaving 36 characters plus the terminator in
  // out.
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%04x%08x", a, b >> 16, b & 0xfff, 0x8000 | (c >> 20 & 0x3fff),
                c & 0xffff, d);
  return out;
}

// Uniform enough index in [0, n); n must be positive, since zero would divide by zero.
int pick(Rng& rng, int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
// pick yields 0..99, so percent 100 is always true and 0 never.
bool chance(Rng& rng, int percent) { return pick(rng, 100) < percent; }

// Instants of one local day as stored texts.
struct Day {
  std::string date;
  TimePoint start;  // local midnight
  // Offsets count from local midnight, so hours(10) gives 10:00 local time on that date.
  std::string at(std::chrono::milliseconds offset) const { return format_timestamp(start + offset); }
};

// The UTC text of the date's local midnight is parsed and cut to milliseconds, the precision
// format_timestamp is given.
Day day_of(const std::string& date) {
  auto start = parse_rfc3339(local_day_start_utc(date));
  return Day{date, std::chrono::time_point_cast<std::chrono::milliseconds>(*start)};
}

// PIX appears twice, so five-way picks choose it two times in five; index 4 is the one the payment
// loop labels as Mercado Pago, and four-way picks never reach it.
constexpr const char* kMethods[] = {"PIX", "DINHEIRO", "CREDITO", "DEBITO", "PIX"};
// Indexed by n % 5, so three of every five added staff are waiters.
constexpr const char* kRoles[] = {"GARCOM", "GARCOM", "GARCOM", "RECEPCIONISTA", "COZINHA"};
constexpr const char* kBookingMethods[] = {"PRESENCIAL", "PIX", "PIX_ONLINE", "CARTAO_ONLINE"};

}  // namespace

// Each count is multiplied, truncated and kept at least 1, and open comandas never exceed the
// scaled comandas; with factor 0.1, 25 becomes 2 and 5 becomes 1. Days, staff and seed are copied
// unchanged.
BusyArenaShape BusyArenaShape::scaled(double factor) const {
  auto scale = [&](int n) { return std::max(1, static_cast<int>(n * factor)); };
  BusyArenaShape out = *this;
  out.comandas = scale(comandas);
  out.items = scale(items);
  out.payments = scale(payments);
  out.bookings = scale(bookings);
  out.finance_entries = scale(finance_entries);
  out.open_comandas = std::min(scale(open_comandas), out.comandas);
  return out;
}

Result<BusyArenaFacts> fill_busy_arena(sql::Connection& conn, const BusyArenaShape& shape) {
  using namespace std::chrono;
  Rng rng(shape.seed);
  BusyArenaFacts facts;
  KV_ASSIGN(facts.arena_id, resolve_active_arena_id(conn));
  facts.today = today_local_date();
  // The range ends today: with 30 days, first_day is 29 days before today.
  facts.first_day = add_days_to_date(facts.today, -(shape.days - 1));
  const std::string& arena = facts.arena_id;

  KV_ASSIGN(auto products, conn.query_map<Product>("SELECT id, name, destination, price_cents, cost_cents FROM "
                                                  "products WHERE arena_id = ?1 AND price_cents > 0 ORDER BY name",
                                                  {arena}, [](const sql::Row& r) -> Result<Product> {
                                                    Product p;
                                                    KV_ASSIGN(p.id, r.get<std::string>(0));
                                                    KV_ASSIGN(p.name, r.get<std::string>(1));
                                                    KV_ASSIGN(p.destination, r.get<std::string>(2));
                                                    KV_ASSIGN(p.price, r.get<int64_t>(3));
                                                    KV_ASSIGN(p.cost, r.get<int64_t>(4));
                                                    return p;
                                                  }));
  KV_ASSIGN(auto courts, conn.query_map<Court>("SELECT id, hourly_rate FROM courts WHERE arena_id = ?1 ORDER BY name",
                                               {arena}, [](const sql::Row& r) -> Result<Court> {
                                                 Court c;
                                                 KV_ASSIGN(c.id, r.get<std::string>(0));
                                                 KV_ASSIGN(c.rate, r.get<int64_t>(1));
                                                 return c;
                                               }));
  KV_ASSIGN(auto tables, conn.query_map<std::string>("SELECT id FROM tables_map WHERE arena_id = ?1 ORDER BY number",
                                                     {arena}, [](const sql::Row& r) { return r.get<std::string>(0); }));
  KV_ASSIGN(facts.staff_ids,
            conn.query_map<std::string>("SELECT id FROM staff_users WHERE arena_id = ?1 ORDER BY username", {arena},
                                        [](const sql::Row& r) { return r.get<std::string>(0); }));
  // The next code is one past the highest code in the whole orders table, not only this arena's.
  KV_ASSIGN(int64_t next_code, conn.query_row<int64_t>("SELECT COALESCE(MAX(code), 0) + 1 FROM orders", {},
                                                       [](const sql::Row& r) { return r.get<int64_t>(0); }));
  // Checked before the transaction begins, so a store without priced products or courts gets no
  // rows at all.
  if (products.empty() || courts.empty()) return Error("a demo store is needed");

  // Every insert below shares this transaction; any failing statement returns before the commit.
  KV_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  // Staff added below take local midnight of the first day as their creation and update time.
  const std::string created = format_timestamp(day_of(facts.first_day).start);

  // Staff up to the shape's count.
  KV_ASSIGN(auto staff_insert, conn.prepare("INSERT INTO staff_users(id, arena_id, name, username, password_hash, "
                                            "role, phone, document, notes, active, created_at, updated_at) "
                                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', '', '', 1, ?7, ?7)"));
  // Hashed once and shared by every added staff member.
  const std::string hash = hash_password("8516");
  // Counting from the staff already present keeps them; if there are already as many as the shape
  // asks, none are added.
  for (int n = static_cast<int>(facts.staff_ids.size()); n < shape.staff; ++n) {
    const std::string id = uuid_from(rng);
    KV_TRY(staff_insert.execute({id, arena, "Equipe " + std::to_string(n), "equipe" + std::to_string(n), hash,
                                 kRoles[n % 5], created}));
    facts.staff_ids.push_back(id);
  }
  auto any_staff = [&] { return facts.staff_ids[static_cast<size_t>(pick(rng, static_cast<int>(facts.staff_ids.size())))]; };

  // Comandas per day: today counts double, so it is the busiest.
  std::vector<int> per_day(static_cast<size_t>(shape.days), shape.comandas / (shape.days + 1));
  // Each day gets comandas / (days + 1) and the last day takes the rest, about twice as many; with
  // 310 comandas over 30 days, days hold 10 each and today 310 - 10 * 29 = 20.
  per_day.back() = shape.comandas - per_day.front() * (shape.days - 1);

  KV_ASSIGN(auto order_insert, conn.prepare("INSERT INTO orders(id, arena_id, code, table_id, customer_name, "
                                            "customer_phone, status, notes, opened_at, closed_at, updated_at, "
                                            "opened_by) VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, '', ?7, ?8, ?9, ?10)"));
  KV_ASSIGN(auto item_insert,
            conn.prepare("INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, "
                         "total_cents, destination, source, kitchen_status, ordered_by, notes, created_at, updated_at, "
                         "staff_user_id, unit_cost_cents) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'PDV', ?9, '', '', "
                         "?10, ?10, ?11, ?12)"));
  KV_ASSIGN(auto movement_insert, conn.prepare("INSERT INTO stock_movements(id, product_id, delta, reason, "
                                               "reference_id, notes, created_at) VALUES (?1, ?2, ?3, 'VENDA', ?4, "
                                               "?5, ?6)"));
  KV_ASSIGN(auto payment_insert,
            conn.prepare("INSERT INTO payments(id, order_id, amount_cents, method, payer_name, notes, created_at, "
                         "staff_user_id, items_paid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '[]')"));

  // Item and payment budgets are counted down as comandas are written, so the totals stay near the
  // shape's counts.
  int comanda = 0, items_left = shape.items, payments_left = shape.payments;
  // Runs up with each Mercado Pago payment, giving each one its own number in its notes.
  int64_t mp_id = 1000;
  std::vector<std::pair<std::string, std::string>> closed_orders;  // (id, date), for linked bookings
  for (int d = 0; d < shape.days; ++d) {
    const Day day = day_of(add_days_to_date(facts.first_day, d));
    const bool today = d == shape.days - 1;
    const int count = per_day[static_cast<size_t>(d)];
    // From 10:00 to 23:30, evenly, each comanda at its own millisecond.
    const auto spacing = milliseconds(hours(13) + minutes(30)) / std::max(count, 1);
    for (int k = 0; k < count; ++k, ++comanda) {
      const std::string id = uuid_from(rng);
      // With 20 comandas in a day the spacing is 810 min / 20 = 40.5 min, so the k-th opens at
      // 10:00 + 40.5 min * k.
      const auto opened = hours(10) + spacing * k;
      const int comandas_left = shape.comandas - comanda;
      // Remaining items over remaining comandas, nudged by -1, 0 or +1 and at least 1; 900 items
      // left for 300 comandas gives 2 to 4 lines.
      const int lines = std::max(1, items_left / comandas_left + (pick(rng, 3) - 1));
      // Only the last open_comandas of today stay open; open comandas are never cancelled, others
      // two times in a hundred.
      const bool open = today && k >= count - shape.open_comandas;
      const bool cancelled = !open && chance(rng, 2);
      const std::string staff = any_staff();
      // Six in ten comandas sit at a random table when the arena has tables; the rest have a null
      // table.
      const sql::Param table = chance(rng, 60) && !tables.empty()
                                   ? sql::Param(tables[static_cast<size_t>(pick(rng, static_cast<int>(tables.size())))])
                                   : sql::Param();
      int64_t total = 0;
      // The clock moves forward line by line and then payment by payment, so every row after the
      // opening is later than the one before.
      auto at = opened;
      for (int l = 0; l < lines; ++l) {
        const Product& p = products[static_cast<size_t>(pick(rng, static_cast<int>(products.size())))];
        const int64_t quantity = 1 + pick(rng, 3);
        at += minutes(2) + milliseconds(pick(rng, 1000));
        const bool line_cancelled = chance(rng, 3);
        const std::string status = line_cancelled ? "CANCELADO" : open ? "PENDENTE" : "ENTREGUE";
        const std::string item_id = uuid_from(rng);
        const std::string when = day.at(at);
        // One line in five leaves its unit cost null.
        const sql::Param cost = chance(rng, 80) ? sql::Param(p.cost) : sql::Param();
        KV_TRY(item_insert.execute({item_id, id, p.id, p.name, quantity, p.price, p.price * quantity, p.destination,
                                    status, when, any_staff(), cost}));
        // Every line moves stock by minus its quantity, cancelled lines too, and the note names
        // the comanda's code before it is incremented at the order insert.
        KV_TRY(movement_insert.execute({uuid_from(rng), p.id, -quantity, item_id,
                                        "Comanda #" + std::to_string(next_code), when}));
        // Cancelled lines stay on the comanda but add nothing to the total that payments must
        // cover.
        if (!line_cancelled) total += p.price * quantity;
      }
      items_left -= lines;

      // One payment, or two for as many comandas as the shape's payments allow.
      const int paid_in = open || cancelled || total == 0 ? 0 : payments_left > comandas_left ? 2 : 1;
      // Open, cancelled and zero-total comandas get no payment; others are paid in two parts while
      // more payments than comandas remain, then in one, so with 350 payments for 300 comandas the
      // first 50 paid comandas are split.
      for (int part = 0; part < paid_in; ++part) {
        at += minutes(5) + milliseconds(pick(rng, 1000));
        // The first part is total / 2 and the second the rest, so the parts always sum to the
        // total: 1001 becomes 500 and 501.
        const int64_t amount = paid_in == 2 && part == 0 ? total / 2 : total - (paid_in == 2 ? total / 2 : 0);
        const int method = pick(rng, 5);
        const bool mercado_pago = method == 4;
        KV_TRY(payment_insert.execute({uuid_from(rng), id, amount, kMethods[method],
                                       chance(rng, 30) ? "Cliente " + std::to_string(comanda) : std::string(),
                                       mercado_pago ? "Mercado Pago #" + std::to_string(mp_id++) : std::string(),
                                       day.at(at), any_staff()}));
        --payments_left;
      }
      const std::string status = open ? "ABERTA" : cancelled ? "CANCELADA" : "FECHADA";
      // Closing and last update are one minute after the last item or payment; open comandas keep
      // a null closing but still get the update time.
      const sql::Param closed = open ? sql::Param() : sql::Param(day.at(at + minutes(1)));
      KV_TRY(order_insert.execute({id, arena, next_code++, table, chance(rng, 50) ? "Cliente" : "", status,
                                   day.at(opened), closed, day.at(at + minutes(1)), staff}));
      if (open) facts.open_order_ids.push_back(id);
      // Only closed comandas, not cancelled ones, can be linked to a booking below.
      if (status == "FECHADA") closed_orders.emplace_back(id, day.date);
    }
  }

  // Bookings: distinct court hours from two months before today to a month
  // after it; one in ten belongs to a closed comanda of its day.
  KV_ASSIGN(auto booking_insert,
            conn.prepare("INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, "
                         "customer_phone, date, start_hour, start_minute, duration_hours, price_cents, type, status, "
                         "payment_method, paid, order_id, notes, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                         "?6, ?7, ?8, 0, 1, ?9, 'AVULSO', ?10, ?11, ?12, ?13, '', ?14, ?14)"));
  // A booking slot: day offset from today, court index and starting hour.
  struct Slot {
    int day, court, hour;
  };
  std::vector<Slot> slots;
  // Days -59 to 30 and hours 6 to 22 give 90 * 17 slots per court; two courts give 3060.
  for (int day = -59; day <= 30; ++day)
    for (int c = 0; c < static_cast<int>(courts.size()); ++c)
      for (int hour = 6; hour < 23; ++hour) slots.push_back({day, c, hour});
  // Shuffling then truncating picks distinct slots, so no court hour is booked twice, and never
  // more than the slots there are.
  std::shuffle(slots.begin(), slots.end(), rng);
  slots.resize(std::min(slots.size(), static_cast<size_t>(shape.bookings)));
  // Sorted by day, hour and court, so reservation numbers rise with time.
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
    return std::tie(a.day, a.hour, a.court) < std::tie(b.day, b.hour, b.court);
  });
  int n = 0;
  for (const Slot& slot : slots) {
    const std::string date = add_days_to_date(facts.today, slot.day);
    const Court& court = courts[static_cast<size_t>(slot.court)];
    const bool cancelled = chance(rng, 5);
    sql::Param order;
    bool paid = chance(rng, 50);
    // Only a confirmed booking dated within the filled days, today or earlier, can be linked, one
    // time in ten; a linked booking always counts as paid.
    if (!cancelled && slot.day <= 0 && slot.day > -shape.days && chance(rng, 10) && !closed_orders.empty()) {
      order = closed_orders[static_cast<size_t>(pick(rng, static_cast<int>(closed_orders.size())))].first;
      paid = true;
    }
    // Each booking was made 1 to 5 days before its date, at 9:00 plus n seconds so creation times
    // never coincide.
    const Day booked = day_of(add_days_to_date(date, -1 - pick(rng, 5)));
    KV_TRY(booking_insert.execute({uuid_from(rng), "R" + std::to_string(100000 + n), arena, court.id,
                                   "Cliente " + std::to_string(n), "8699" + std::to_string(1000000 + n), date,
                                   slot.hour, court.rate, cancelled ? "CANCELADO" : "CONFIRMADO",
                                   kBookingMethods[pick(rng, 4)], paid ? 1 : 0, order,
                                   booked.at(hours(9) + seconds(n))}));
    ++n;
  }

  // Financial entries over the month, a few voided.
  KV_ASSIGN(auto entry_insert,
            conn.prepare("INSERT INTO financial_entries(id, arena_id, date, kind, description, amount_cents, method, "
                         "voided_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  // Entries cycle over the filled days by e % days; seven in ten are expenses, amounts run from
  // 1000 to 50999 cents, and one in twenty is voided at its own creation time.
  for (int e = 0; e < shape.finance_entries; ++e) {
    const Day day = day_of(add_days_to_date(facts.first_day, e % shape.days));
    const bool expense = chance(rng, 70);
    const std::string when = day.at(hours(8) + seconds(e));
    KV_TRY(entry_insert.execute({uuid_from(rng), arena, day.date, expense ? "DESPESA" : "RECEITA",
                                 expense ? "Fornecedor " + std::to_string(e % 40) : "Evento " + std::to_string(e),
                                 1000 + pick(rng, 50000), kMethods[pick(rng, 4)],
                                 chance(rng, 5) ? sql::Param(when) : sql::Param(), when}));
  }

  // Time clocks: most staff work most days; today's shifts are still open.
  KV_ASSIGN(auto clock_insert,
            conn.prepare("INSERT INTO staff_time_clocks(id, arena_id, staff_user_id, clock_in_at, clock_out_at, "
                         "notes, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '', ?4, ?4)"));
  // Each staff member clocks in on a day with 85% chance, between 9:00 and 10:59, and out 8 hours
  // plus up to 59 minutes later; on today the clock-out stays null.
  for (int d = 0; d < shape.days; ++d) {
    const Day day = day_of(add_days_to_date(facts.first_day, d));
    for (const std::string& staff : facts.staff_ids) {
      if (!chance(rng, 85)) continue;
      const auto in = hours(9) + minutes(pick(rng, 120));
      const sql::Param out = d == shape.days - 1 ? sql::Param() : sql::Param(day.at(in + hours(8) + minutes(pick(rng, 60))));
      KV_TRY(clock_insert.execute({uuid_from(rng), arena, staff, day.at(in), out}));
    }
  }

  // One closed register per past day.
  KV_ASSIGN(auto register_insert,
            conn.prepare("INSERT INTO cash_registers(id, arena_id, status, opening_cents, closing_cents, notes, "
                         "opened_at, closed_at, staff_user_id) VALUES (?1, ?2, 'FECHADO', 20000, ?3, '', ?4, ?5, ?6)"));
  // The condition d + 1 < days leaves today out, so a one-day shape gets no register.
  for (int d = 0; d + 1 < shape.days; ++d) {
    const Day day = day_of(add_days_to_date(facts.first_day, d));
    KV_TRY(register_insert.execute({uuid_from(rng), arena, 20000 + pick(rng, 300000), day.at(hours(9)),
                                    day.at(hours(23) + minutes(50)), any_staff()}));
  }

  // Facts are returned only after every row is committed.
  KV_TRY(tx.commit());
  return facts;
}

}  // namespace kv::test
