/*
 * Writes a complete demo arena into the database from the constant tables below: courts, service
 * tables, categories, products, bookings and staff become INSERT statements, and the UUID made for
 * each row is kept in a vector so later rows can refer to it by position. Every row shares one
 * `now` text, and bookings and financial entries share one local `today` date. KV_TRY stops at the
 * first failing statement, and seed_demo_data then returns without committing its transaction. Row
 * order matters: the arena comes before its children, categories before products, and the comanda
 * order before its items, its payment and the booking that points back at it.
 */
#include "store/demo_seed.h"

#include <array>
#include <string>
#include <vector>

#include "store/dates.h"
#include "store/ids.h"
#include "store/password.h"
#include "store/schema.h"

namespace kv {

namespace {

// One courts row. hourly_rate is in the same cents as booking prices (court 1 at 8000 over two
// hours is booked at 16000), and covered is a 0/1 value bound as it is.
struct DemoCourt {
  const char* name;
  const char* sport;
  int hourly_rate;
  int covered;
  int sort_order;
};
// Positions here are what DemoBooking::court refers to; court_ids is built in this same order.
constexpr std::array<DemoCourt, 4> kCourts{{
    {"Quadra Areia 01", "AREIA", 8000, 0, 1},
    {"Quadra Areia 02", "AREIA", 8000, 0, 2},
    {"Quadra Areia 03 (Coberta)", "AREIA", 9500, 1, 3},
    {"Campo Society", "SOCIETY", 18000, 0, 4},
}};

// One tables_map row; the first entry's id, table_ids[0], is the table that holds the open
// comanda.
struct DemoTable {
  int number;
  const char* label;
  const char* area;
  int capacity;
};
constexpr std::array<DemoTable, 12> kTables{{
    {1, "Mesa 01", "BAR", 4},
    {2, "Mesa 02", "BAR", 4},
    {3, "Mesa 03", "BAR", 6},
    {4, "Mesa 04", "BAR", 4},
    {5, "Deck 05", "DECK", 6},
    {6, "Deck 06", "DECK", 6},
    {7, "Deck 07", "DECK", 8},
    {8, "Deck 08", "DECK", 4},
    {9, "Areia 09", "ARENA", 6},
    {10, "Areia 10", "ARENA", 6},
    {11, "Society 11", "ARENA", 10},
    {12, "Lounge 12", "LOUNGE", 8},
}};

// One categories row; its destination is stored on the category, and each product also carries its
// own.
struct DemoCategory {
  const char* name;
  const char* destination;
  int sort_order;
};
// DemoProduct::category refers to positions in this array, so reordering it moves products between
// categories.
constexpr std::array<DemoCategory, 5> kCategories{{
    {"Cervejas & Baldes", "BAR", 1},
    {"Bebidas & Isotônicos", "BAR", 2},
    {"Espetinhos na Brasa", "COZINHA", 3},
    {"Porções & Petiscos", "COZINHA", 4},
    {"Aluguel & Acessórios", "BALCAO", 5},
}};

// One products row; track_stock is a 0/1 value, and the two rental items have zero cost and do not
// track stock.
struct DemoProduct {
  const char* name;
  const char* description;
  int category;  // index into kCategories
  const char* destination;
  int price_cents;
  int cost_cents;
  int stock_qty;
  int min_stock_qty;
  int track_stock;
  const char* image_url;
};
// write_demo_rows uses product_ids[1] and product_ids[12] for comanda lines and repeats their
// names and prices there, so inserting or reordering entries changes what those lines point to.
constexpr std::array<DemoProduct, 17> kProducts{{
    {"Heineken Long Neck 330ml", "Estupidamente gelada", 0, "BAR", 1200, 620, 96, 24, 1,
     "/images/products/heineken-long-neck.webp"},
    {"Balde Heineken (5 Long Necks)", "Balde com gelo e 5 unidades 330ml", 0, "BAR", 5500, 3100, 24, 6,
     1, "/images/products/balde-heineken.webp"},
    {"Corona Extra Long Neck", "Acompanha fatia de limão", 0, "BAR", 1400, 740, 48, 12, 1,
     "/images/products/corona-extra.webp"},
    {"Spaten 600ml", "Garrafa 600ml puro malte", 0, "BAR", 1500, 790, 60, 18, 1,
     "/images/products/spaten.webp"},
    {"Água Mineral 500ml", "Sem gás", 1, "BAR", 400, 120, 120, 30, 1,
     "/images/products/agua-mineral.webp"},
    {"Água de Coco Natural", "Copo 400ml gelado", 1, "BAR", 800, 300, 35, 10, 1,
     "/images/products/agua-de-coco.webp"},
    {"Gatorade 500ml", "Sabores sortidos", 1, "BAR", 900, 450, 42, 12, 1,
     "/images/products/gatorade.webp"},
    {"Red Bull 250ml", "Tradicional ou Tropical", 1, "BAR", 1500, 780, 30, 8, 1,
     "/images/products/red-bull.webp"},
    {"Coca-Cola Lata 350ml", "Original ou Zero", 1, "BAR", 600, 280, 72, 20, 1,
     "/images/products/coca-cola.webp"},
    {"Espetinho de Alcatra", "Acompanha farofa e vinagrete", 2, "COZINHA", 1400, 650, 45, 10, 1,
     "/images/products/espetinho-alcatra.webp"},
    {"Espetinho de Frango com Bacon", "Assado na brasa com farofa", 2, "COZINHA", 1200, 520, 40, 10, 1,
     "/images/products/espetinho-frango-bacon.webp"},
    {"Espetinho de Queijo Coalho", "Com melaço de cana opcional", 2, "COZINHA", 1100, 460, 32, 8, 1,
     "/images/products/espetinho-queijo-coalho.webp"},
    {"Carne de Sol com Macaxeira", "Porção para 3 pessoas com manteiga da terra", 3, "COZINHA", 6800,
     2900, 18, 5, 1, "/images/products/carne-de-sol-macaxeira.webp"},
    {"Batata Frita com Cheddar e Bacon", "Porção 500g crocante", 3, "COZINHA", 3800, 1400, 25, 6, 1,
     "/images/products/batata-cheddar-bacon.webp"},
    {"Calabresa Acebolada na Chapa", "Acompanha torradas e limão", 3, "COZINHA", 4200, 1650, 20, 5, 1,
     "/images/products/calabresa-acebolada.webp"},
    {"Aluguel Raquete Beach Tennis", "Par de raquetes + bolinha por hora", 4, "BALCAO", 2000, 0, 12, 2,
     0, "/images/products/raquete-beach-tennis.webp"},
    {"Colete Society (Jogo)", "Kit com 14 coletes higienizados", 4, "BALCAO", 1500, 0, 6, 1, 0,
     "/images/products/colete-society.webp"},
}};

// One bookings row. price_cents is given outright, not worked out from the court rate; paid is
// 0/1; on_comanda marks the booking that takes comanda_booking_id and the order's id.
struct DemoBooking {
  int court;  // index into kCourts
  const char* customer_name;
  int start_hour;
  int duration_hours;
  int price_cents;
  const char* type;
  const char* status;
  int paid;
  bool on_comanda;
  const char* notes;
};
// Only one entry may set on_comanda, because every such entry is inserted under the same
// comanda_booking_id.
constexpr std::array<DemoBooking, 5> kBookings{{
    {0, "Heitor Valadares", 18, 1, 8000, "AVULSO", "CONCLUIDO", 0, true, "Lançado na Mesa 01"},
    {0, "Bianca & Grupo (Mensalista)", 19, 1, 8000, "MENSALISTA", "CONFIRMADO", 1, false,
     "Mensalista fixo"},
    {1, "Dadudavev Uruv Uve", 19, 2, 16000, "AVULSO", "CONFIRMADO", 0, false, ""},
    {2, "Day Use Beach Tennis", 20, 1, 9500, "DAY_USE", "CONFIRMADO", 1, false, ""},
    {3, "Pelada do Recanto das Dunas", 20, 1, 18000, "MENSALISTA", "CONFIRMADO", 0, false, ""},
}};

// One staff account; username is what the account signs in with, and all accounts get the same
// password.
struct DemoStaff {
  const char* username;
  const char* name;
  const char* role;
  const char* phone;
  const char* notes;
};
// One account for each of the four roles.
constexpr std::array<DemoStaff, 4> kStaff{{
    {"dono", "Edson Barreto", "DONO", "(00) 90000-0001", "Administrador geral da arena (conta de teste)"},
    {"recepcao", "Lívia Andrade", "RECEPCIONISTA", "(00) 90000-0002",
     "Recepção, agenda de quadras e caixa (conta de teste)"},
    {"garcom", "Caio Teixeira", "GARCOM", "(00) 90000-0003",
     "Atendimento de mesas e entrega de pedidos (conta de teste)"},
    {"cozinha", "Nilton Araújo", "COZINHA", "(00) 90000-0004", "Preparo da cozinha e bar (conta de teste)"},
}};

// Opens no transaction of its own, so a caller must wrap it, as seed_demo_data does; `now` and
// `today` are read once so all rows carry identical stamps.
Status write_demo_rows(sql::Connection& conn, std::string_view demo_staff_password) {
  const std::string now = now_rfc3339();
  const std::string today = today_local_date();
  const std::string arena_id = new_uuid();

  // Opening hours 6 to 23, no waiter approval, empty phone; ?7 fills both created_at and
  // updated_at.
  KV_TRY(conn.execute(
      "INSERT INTO arenas(id, name, slug, city, address, phone, pix_key, open_hour, close_hour, "
      "require_waiter_approval, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, 6, 23, 0, ?7, ?7)",
      {arena_id, "Quadras Jatobá", kDemoArenaSlug, "Teresina, PI",
       "Recanto das Dunas — Zona Sul, Teresina - PI", kDemoPixKey, now}));

  // Ids are made before the insert loop so court_ids[i] always lines up with kCourts[i] for the
  // booking lookups.
  std::vector<std::string> court_ids;
  for (size_t i = 0; i < kCourts.size(); ++i) court_ids.push_back(new_uuid());
  for (size_t i = 0; i < kCourts.size(); ++i) {
    const DemoCourt& c = kCourts[i];
    KV_TRY(conn.execute(
        "INSERT INTO courts(id, arena_id, name, sport, hourly_rate, covered, active, sort_order, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8)",
        {court_ids[i], arena_id, c.name, c.sport, c.hourly_rate, c.covered, c.sort_order, now}));
  }

  // Each table gets its own fresh QR token; ids are kept in kTables order.
  std::vector<std::string> table_ids;
  for (const DemoTable& t : kTables) {
    std::string id = new_uuid();
    KV_TRY(conn.execute(
        "INSERT INTO tables_map(id, arena_id, number, qr_token, label, area, capacity, active, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)",
        {id, arena_id, t.number, new_qr_token(), t.label, t.area, t.capacity, now}));
    table_ids.push_back(std::move(id));
  }

  // category_ids lines up with kCategories for the product lookups below.
  std::vector<std::string> category_ids;
  for (const DemoCategory& c : kCategories) {
    std::string id = new_uuid();
    KV_TRY(conn.execute(
        "INSERT INTO categories(id, arena_id, name, destination, sort_order) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, arena_id, c.name, c.destination, c.sort_order}));
    category_ids.push_back(std::move(id));
  }

  std::vector<std::string> product_ids;
  for (const DemoProduct& p : kProducts) {
    std::string id = new_uuid();
    // p.category must be a valid position in kCategories (0 to 4), as it indexes category_ids
    // directly.
    KV_TRY(conn.execute(
        "INSERT INTO products(id, arena_id, category_id, name, description, image_url, price_cents, "
        "cost_cents, stock_qty, min_stock_qty, track_stock, available, show_in_menu, featured, "
        "destination, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, 1, 0, ?12, ?13, ?13)",
        {id, arena_id, category_ids[static_cast<size_t>(p.category)], p.name, p.description,
         p.image_url, p.price_cents, p.cost_cents, p.stock_qty, p.min_stock_qty, p.track_stock,
         p.destination, now}));
    product_ids.push_back(std::move(id));
  }

  // The register opens with 30000 cents and status ABERTO.
  KV_TRY(conn.execute(
      "INSERT INTO cash_registers(id, arena_id, status, opening_cents, notes, opened_at) "
      "VALUES (?1, ?2, 'ABERTO', 30000, ?3, ?4)",
      {new_uuid(), arena_id, "Turno Noite — Quadras Jatobá", now}));

  // Order code 1 on the first table; its id is reused by the items, the payment and the comanda
  // booking.
  const std::string order_id = new_uuid();
  KV_TRY(conn.execute(
      "INSERT INTO orders(id, arena_id, code, table_id, customer_name, status, opened_at, "
      "updated_at) VALUES (?1, ?2, 1, ?3, ?4, 'ABERTA', ?5, ?5)",
      {order_id, arena_id, table_ids[0], "Turma do Heitor (Areia 01)", now}));

  // The comanda's court line charges the booking that is on the comanda.
  const std::string comanda_booking_id = new_uuid();
  // A comanda line: the court line has a default sql::Param for product_id and carries the booking
  // id, while the product lines have a product id and a default sql::Param for booking_id.
  struct Item {
    const char* description;
    sql::Param product_id;
    int quantity;
    int unit_price_cents;
    const char* destination;
    const char* source;
    const char* kitchen_status;
    const char* ordered_by;
    sql::Param booking_id;
  };
  // The court line repeats court 0's 18:00 one-hour booking at 8000; ordered_by is empty on the
  // lines not tied to a named orderer.
  const Item items[] = {
      {"Quadra Areia 01 — 18:00 às 19:00", sql::Param(), 1, 8000, "QUADRA", "AGENDA", "ENTREGUE", "",
       comanda_booking_id},
      {"Balde Heineken (5 Long Necks)", product_ids[1], 2, 5500, "BAR", "GARCOM", "ENTREGUE", "", sql::Param()},
      {"Carne de Sol com Macaxeira", product_ids[12], 1, 6800, "COZINHA", "CARDAPIO_QR", "PREPARANDO",
       "Ícaro", sql::Param()},
  };
  // total_cents is quantity times unit price: 8000 + 2 × 5500 + 6800 gives 25800 across the three
  // lines.
  for (const Item& it : items) {
    KV_TRY(conn.execute(
        "INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, "
        "total_cents, destination, source, kitchen_status, ordered_by, created_at, updated_at, booking_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?13)",
        {new_uuid(), order_id, it.product_id, it.description, it.quantity, it.unit_price_cents,
         it.quantity * it.unit_price_cents, it.destination, it.source, it.kitchen_status,
         it.ordered_by, now, it.booking_id}));
  }

  // A 5000 Pix payment on the comanda, against its 25800 in items.
  KV_TRY(conn.execute(
      "INSERT INTO payments(id, order_id, amount_cents, method, payer_name, notes, created_at) "
      "VALUES (?1, ?2, 5000, 'PIX', ?3, ?4, ?5)",
      {new_uuid(), order_id, "Davi (saiu antes)", "Abatimento parcial via Pix", now}));

  // Every booking is dated today with an empty reservation code and PRESENCIAL payment; only the
  // on_comanda booking gets comanda_booking_id and order_id, the others a fresh id and a default
  // sql::Param.
  for (const DemoBooking& b : kBookings) {
    KV_TRY(conn.execute(
        "INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, date, "
        "start_hour, duration_hours, price_cents, type, status, payment_method, paid, order_id, "
        "notes, created_at, updated_at) "
        "VALUES (?1, '', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'PRESENCIAL', ?11, ?12, ?13, ?14, ?14)",
        {b.on_comanda ? comanda_booking_id : new_uuid(), arena_id, court_ids[static_cast<size_t>(b.court)],
         b.customer_name, today,
         b.start_hour, b.duration_hours, b.price_cents, b.type, b.status, b.paid,
         b.on_comanda ? sql::Param(order_id) : sql::Param(), b.notes, now}));
  }

  struct Entry {
    const char* kind;
    const char* description;
    int amount_cents;
    const char* method;
  };
  // Two entries for today, one expense of 4200 and one income of 3000.
  const Entry entries[] = {
      {"DESPESA", "Reposição de bebidas (demo)", 4200, "PIX"},
      {"RECEITA", "Locação de equipamentos (demo)", 3000, "DINHEIRO"},
  };
  for (const Entry& e : entries) {
    KV_TRY(conn.execute(
        "INSERT INTO financial_entries(id, arena_id, date, kind, description, amount_cents, method, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {new_uuid(), arena_id, today, e.kind, e.description, e.amount_cents, e.method, now}));
  }

  // hash_password is called once for each account rather than once for all.
  for (const DemoStaff& s : kStaff) {
    KV_TRY(conn.execute(
        "INSERT INTO staff_users(id, arena_id, name, username, password_hash, role, phone, "
        "document, notes, active, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', ?8, 1, ?9, ?9)",
        {new_uuid(), arena_id, s.name, s.username, hash_password(demo_staff_password), s.role,
         s.phone, s.notes, now}));
  }
  // A default Status once every statement has succeeded.
  return {};
}

}  // namespace

// If write_demo_rows fails, KV_TRY returns before commit and tx is left uncommitted; otherwise the
// result of commit itself is returned.
Status seed_demo_data(sql::Connection& conn, std::string_view demo_staff_password) {
  KV_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  KV_TRY(write_demo_rows(conn, demo_staff_password));
  return tx.commit();
}

// Does nothing with the connection and reports success on every call.
Status ensure_demo_staff_accounts(sql::Connection&) { return {}; }

}  // namespace kv
