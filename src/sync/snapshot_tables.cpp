/*
 * Describes, once per process, how each snapshot list lands in the local store. Each accessor
 * builds a SnapshotTable in a function-local static on first call. The table records the snapshot
 * member, the local table, an entity name, a delete_missing flag, the column list (camelCase
 * member, snake_case column, value kind) and a ready insert statement whose ?N placeholders follow
 * the column list. snapshot_row_params turns one JSON element into parameters in that same order,
 * so a statement and its parameters must always come from the same SnapshotTable. The file also
 * holds the child-before-parent wipe order and the statements that drop every arena but one.
 */
#include "sync/snapshot_tables.h"

#include <cctype>

#include "store/unicode_text.h"
#include "store/venue_records.h"
#include "sync/lenient_json.h"

namespace kv {

namespace {

using K = ColumnKind;

// Each uppercase ASCII letter becomes an underscore plus its lowercase form, and every other
// character passes through unchanged. For example, "requireWaiterApproval" becomes
// "require_waiter_approval" and "pixKey" becomes "pix_key".
std::string snake_case(const std::string& member) {
  std::string out;
  for (char c : member) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the column list and the statement together, so the Nth column always binds to ?N. For
// example, the categories list gives "INSERT OR REPLACE INTO categories(id, arena_id, name,
// destination, sort_order) VALUES (?1,?2,?3,?4,?5)".
SnapshotTable make(std::string member, std::string table, std::string entity, bool delete_missing,
                   std::vector<std::pair<std::string, ColumnKind>> cols, const char* verb = "INSERT OR REPLACE") {
  SnapshotTable t{std::move(member), std::move(table), std::move(entity), delete_missing, {}, {}};
  std::string names, params;
  int n = 0;
  for (auto& [m, kind] : cols) {
    // The "students" member is the one name that does not follow the snake_case rule: it is stored
    // in students_json.
    std::string column = m == "students" ? "students_json" : snake_case(m);
    if (n) {
      names += ", ";
      params += ",";
    }
    ++n;
    names += column;
    // Placeholders are 1-based and numbered after n is incremented, so the first column gets ?1.
    params += "?" + std::to_string(n);
    t.columns.push_back({m, column, kind});
  }
  t.insert_sql = std::string(verb) + " INTO " + t.table + "(" + names + ") VALUES (" + params + ")";
  return t;
}

}  // namespace

// The arena member name is empty, and make's INSERT OR REPLACE text is replaced by an upsert. The
// replacement must list its sixteen columns in the same order as the column list, because
// parameters bind by position (receiptLogo is ?16). The upsert sets every column except id and
// created_at, which an existing row keeps.
const SnapshotTable& arena_table() {
  static const SnapshotTable t = [] {
    auto s = make("", "arenas", "arena", false,
                  {{"id", K::Text}, {"name", K::Text}, {"slug", K::Text}, {"city", K::Text}, {"address", K::Text},
                   {"phone", K::Text}, {"pixKey", K::Text}, {"openHour", K::Int}, {"closeHour", K::Int},
                   {"requireWaiterApproval", K::Flag}, {"mpConnected", K::Flag}, {"mpEmail", K::Text},
                   {"mpNickname", K::Text}, {"createdAt", K::Text}, {"updatedAt", K::Text},
                   {"receiptLogo", K::OptText}});
    // An existing arena keeps its created_at.
    s.insert_sql =
        "INSERT INTO arenas(id, name, slug, city, address, phone, pix_key, open_hour, close_hour, "
        "require_waiter_approval, mp_connected, mp_email, mp_nickname, created_at, updated_at, receipt_logo) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16) ON CONFLICT(id) DO UPDATE SET "
        "name=excluded.name, slug=excluded.slug, city=excluded.city, address=excluded.address, "
        "phone=excluded.phone, pix_key=excluded.pix_key, open_hour=excluded.open_hour, "
        "close_hour=excluded.close_hour, require_waiter_approval=excluded.require_waiter_approval, "
        "mp_connected=excluded.mp_connected, mp_email=excluded.mp_email, mp_nickname=excluded.mp_nickname, "
        "updated_at=excluded.updated_at, receipt_logo=excluded.receipt_logo";
    return s;
  }();
  return t;
}

const SnapshotTable& courts_table() {
  static const SnapshotTable t =
      make("courts", "courts", "court", false,
           {{"id", K::Text}, {"arenaId", K::Text}, {"name", K::Text}, {"sport", K::Text}, {"hourlyRate", K::Int},
            {"covered", K::Flag}, {"active", K::Flag}, {"sortOrder", K::Int}, {"createdAt", K::Text}});
  return t;
}

// Read from the snapshot's "tables" member but written to tables_map, with an empty entity name.
const SnapshotTable& tables_map_table() {
  static const SnapshotTable t =
      make("tables", "tables_map", "", false,
           {{"id", K::Text}, {"arenaId", K::Text}, {"number", K::Int}, {"qrToken", K::OptText}, {"label", K::Text},
            {"area", K::Text}, {"capacity", K::Int}, {"active", K::Flag}, {"createdAt", K::Text}});
  return t;
}

const SnapshotTable& categories_table() {
  static const SnapshotTable t = make(
      "categories", "categories", "", false,
      {{"id", K::Text}, {"arenaId", K::Text}, {"name", K::Text}, {"destination", K::Text}, {"sortOrder", K::Int}});
  return t;
}

const SnapshotTable& products_table() {
  static const SnapshotTable t =
      make("products", "products", "product", true,
           {{"id", K::Text},          {"arenaId", K::Text},       {"categoryId", K::Text},   {"barcode", K::OptText},
            {"name", K::Text},        {"brand", K::Text},         {"ncm", K::Text},          {"unit", K::Text},
            {"batch", K::Text},       {"expiresAt", K::OptText},  {"description", K::Text},  {"imageUrl", K::OptText},
            {"priceCents", K::Int},   {"costCents", K::Int},      {"stockQty", K::Int},      {"minStockQty", K::Int},
            {"trackStock", K::Flag},  {"available", K::Flag},     {"showInMenu", K::Flag},   {"featured", K::Flag},
            {"destination", K::Text}, {"createdAt", K::Text},     {"updatedAt", K::Text}});
  return t;
}

const SnapshotTable& menu_banners_table() {
  static const SnapshotTable t =
      make("menuBanners", "menu_banners", "menuBanner", true,
           {{"id", K::Text}, {"arenaId", K::Text}, {"title", K::Text}, {"subtitle", K::Text}, {"imageUrl", K::OptText},
            {"active", K::Flag}, {"sortOrder", K::Int}, {"createdAt", K::Text}});
  return t;
}

const SnapshotTable& orders_table() {
  static const SnapshotTable t =
      make("orders", "orders", "order", true,
           {{"id", K::Text}, {"arenaId", K::Text}, {"code", K::Int}, {"tableId", K::OptText},
            {"customerName", K::Text}, {"customerPhone", K::Text}, {"status", K::Text}, {"notes", K::Text},
            {"openedAt", K::Text}, {"closedAt", K::OptText}, {"updatedAt", K::Text}, {"openedBy", K::OptText}});
  return t;
}

// Uses a plain INSERT so the ON CONFLICT clause built below can decide, column by column, what an
// existing row keeps.
const SnapshotTable& order_items_table() {
  static const SnapshotTable t = [] {
    auto s = make("items", "order_items", "orderItem", false,
                  {{"id", K::Text},           {"orderId", K::Text},         {"productId", K::OptText},
                   {"description", K::Text},  {"quantity", K::Int},         {"unitPriceCents", K::Int},
                   {"unitCostCents", K::OptInt}, {"totalCents", K::Int},    {"destination", K::Text},
                   {"source", K::Text},       {"kitchenStatus", K::Text},   {"orderedBy", K::Text},
                   {"notes", K::Text},        {"staffUserId", K::OptText},  {"createdAt", K::Text},
                   {"updatedAt", K::Text},    {"cancelledBy", K::OptText},  {"bookingId", K::OptId}},
                  "INSERT");
    // The remote does not always say which booking a court line charges: a
    // line that comes without it (or with a blank text) keeps the one it
    // records here.
    std::string updates;
    // Every column except the id key is overwritten from the incoming row. The exception is
    // booking_id, where COALESCE keeps the stored value whenever the incoming one is NULL. Because
    // OptId turns blank text into NULL, a stored "b1" with an incoming "  " stays "b1", while an
    // incoming "b2" replaces it.
    for (const auto& col : s.columns) {
      if (col.column == "id") continue;
      if (!updates.empty()) updates += ", ";
      updates += col.column + (col.column == "booking_id" ? "=COALESCE(excluded.booking_id, order_items.booking_id)"
                                                          : "=excluded." + col.column);
    }
    s.insert_sql += " ON CONFLICT(id) DO UPDATE SET " + updates;
    return s;
  }();
  return t;
}

const SnapshotTable& payments_table() {
  static const SnapshotTable t =
      make("payments", "payments", "payment", false,
           {{"id", K::Text}, {"orderId", K::Text}, {"amountCents", K::Int}, {"method", K::Text}, {"payerName", K::Text},
            {"notes", K::Text}, {"staffUserId", K::OptText}, {"createdAt", K::Text}, {"itemsPaid", K::JsonList}});
  return t;
}

const SnapshotTable& bookings_table() {
  static const SnapshotTable t =
      make("bookings", "bookings", "booking", true,
           {{"id", K::Text},           {"reservationCode", K::Text}, {"arenaId", K::Text},
            {"courtId", K::Text},      {"customerId", K::OptText},   {"customerName", K::Text},
            {"customerPhone", K::Text}, {"date", K::Text},           {"startHour", K::Int},
            {"startMinute", K::Int},   {"durationHours", K::Hours},    {"durationMinutes", K::OptInt},
            {"priceCents", K::Int},    {"type", K::Text},            {"status", K::Text},
            {"paymentMethod", K::Text}, {"paid", K::Flag},           {"orderId", K::OptText},
            {"notes", K::Text},        {"students", K::JsonAny},     {"createdAt", K::Text},
            {"updatedAt", K::Text}});
  return t;
}

const SnapshotTable& cash_registers_table() {
  static const SnapshotTable t =
      make("cashRegisters", "cash_registers", "cashRegister", true,
           {{"id", K::Text}, {"arenaId", K::Text}, {"status", K::Text}, {"openingCents", K::Int},
            {"closingCents", K::OptInt}, {"notes", K::Text}, {"staffUserId", K::OptText}, {"openedAt", K::Text},
            {"closedAt", K::OptText}});
  return t;
}

const SnapshotTable& financial_entries_table() {
  static const SnapshotTable t =
      make("financialEntries", "financial_entries", "financialEntry", true,
           {{"id", K::Text}, {"arenaId", K::Text}, {"date", K::Text}, {"kind", K::Text}, {"description", K::Text},
            {"amountCents", K::Int}, {"method", K::Text}, {"voidedAt", K::OptText}, {"createdAt", K::Text}});
  return t;
}

// INSERT OR IGNORE leaves a movement whose id is already stored untouched, so a pull only adds
// movements and never rewrites one.
const SnapshotTable& stock_movements_table() {
  static const SnapshotTable t =
      make("stockMovements", "stock_movements", "", false,
           {{"id", K::Text}, {"productId", K::Text}, {"delta", K::Int}, {"reason", K::Text}, {"referenceId", K::Text},
            {"notes", K::Text}, {"createdAt", K::Text}},
           "INSERT OR IGNORE");
  return t;
}

const SnapshotTable& table_alerts_table() {
  static const SnapshotTable t =
      make("tableAlerts", "table_alerts", "tableAlert", false,
           {{"id", K::Text}, {"arenaId", K::Text}, {"tableNumber", K::OptInt}, {"tableLabel", K::Text},
            {"kind", K::Text}, {"title", K::Text}, {"detail", K::Text}, {"customerName", K::Text},
            {"status", K::Text}, {"createdAt", K::Text}, {"resolvedAt", K::OptText}});
  return t;
}

const SnapshotTable& staff_users_table() {
  static const SnapshotTable t =
      make("staffUsers", "staff_users", "staffUser", true,
           {{"id", K::Text}, {"arenaId", K::Text}, {"name", K::Text}, {"username", K::LowerText},
            {"passwordHash", K::Text}, {"role", K::Text}, {"phone", K::Text}, {"document", K::Text},
            {"notes", K::Text}, {"active", K::Flag}, {"createdAt", K::Text}, {"updatedAt", K::Text}});
  return t;
}

const SnapshotTable& staff_time_clocks_table() {
  static const SnapshotTable t =
      make("staffTimeClocks", "staff_time_clocks", "staffClock", false,
           {{"id", K::Text}, {"arenaId", K::Text}, {"staffUserId", K::Text}, {"clockInAt", K::Text},
            {"clockOutAt", K::OptText}, {"notes", K::Text}, {"createdAt", K::Text}, {"updatedAt", K::Text}});
  return t;
}

// Lists each table before the tables its id columns point at: time clocks before staff users,
// payments and items before orders, stock movements before products, and arenas last.
const std::vector<std::string>& business_tables_wipe_order() {
  static const std::vector<std::string> order = {
      "staff_time_clocks", "staff_users", "table_alerts", "menu_banners", "financial_entries", "cash_registers",
      "stock_movements",   "payments",    "order_items",  "bookings",     "orders",            "products",
      "categories",        "tables_map",  "courts",       "arenas"};
  return order;
}

// Binds ?1 to the arena to keep. Stock movements, payments and order items have no arena column,
// so they find their arena through products or orders. That is why they must run while those
// parent rows still exist, which the wipe order guarantees. Run after the parents were deleted,
// the subqueries would match nothing.
const std::vector<std::string>& other_arena_row_deletes() {
  static const std::vector<std::string> statements = [] {
    std::vector<std::string> out;
    for (const auto& table : business_tables_wipe_order()) {
      std::string where;
      if (table == "arenas")
        where = "id != ?1";
      else if (table == "stock_movements")
        where = "product_id IN (SELECT id FROM products WHERE arena_id != ?1)";
      else if (table == "payments" || table == "order_items")
        where = "order_id IN (SELECT id FROM orders WHERE arena_id != ?1)";
      else
        where = "arena_id != ?1";
      out.push_back("DELETE FROM " + table + " WHERE " + where);
    }
    return out;
  }();
  return statements;
}

// Produces exactly one parameter per column, in column order, whatever the element holds. Absent
// members become an empty string, zero, NULL or "[]" according to the column kind.
std::vector<sql::Param> snapshot_row_params(const SnapshotTable& table, const nlohmann::json& element) {
  std::vector<sql::Param> params;
  params.reserve(table.columns.size());
  for (const auto& col : table.columns) {
    switch (col.kind) {
      case K::Text:
        params.emplace_back(json_get_string_or_empty(element, col.member));
        break;
      case K::OptText:
        params.emplace_back(json_get_text(element, col.member));
        break;
      case K::OptId: {
        auto id = json_get_text(element, col.member);
        // An id made only of whitespace counts as absent and binds SQL NULL. For example, " "
        // becomes NULL, which the order_items upsert then treats as "keep the stored booking".
        params.emplace_back(id && !trim_text(*id).empty() ? std::move(id) : std::nullopt);
        break;
      }
      case K::Int:
        params.emplace_back(static_cast<long long>(json_get_i64_or_zero(element, col.member)));
        break;
      case K::Hours: {
        const int64_t hours = json_get_i64_or_zero(element, col.member);
        // Stores the hours only when booking_duration_minutes gives a truthy result for them; any
        // other value is written as 0.
        params.emplace_back(static_cast<long long>(booking_duration_minutes(hours) ? hours : 0));
        break;
      }
      case K::OptInt: {
        // Uses the exact reader rather than the or-zero one, so a missing value binds SQL NULL
        // instead of 0, keeping "unknown" apart from zero.
        auto v = json_get_exact_i64(element, col.member);
        params.emplace_back(v ? sql::Param(static_cast<long long>(*v)) : sql::Param());
        break;
      }
      case K::Flag:
        // Any flag value is stored as 1 or 0.
        params.emplace_back(json_get_flag(element, col.member) ? 1 : 0);
        break;
      case K::LowerText:
        // Usernames are lowercased before storing, so spellings that differ only in letter case
        // land on the same value.
        params.emplace_back(lower_text(json_get_string_or_empty(element, col.member)));
        break;
      case K::JsonList: {
        auto it = element.find(col.member);
        // Only a JSON array is kept, dumped compactly; a missing member or any other type becomes
        // "[]". The replace error handler swaps invalid UTF-8 for U+FFFD instead of throwing.
        params.emplace_back(it != element.end() && it->is_array()
                                ? it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                : std::string("[]"));
        break;
      }
      case K::JsonAny: {
        auto it = element.find(col.member);
        // Unlike JsonList, any present value is dumped as it is, so an explicit null is stored as
        // "null". Only a missing member falls back to "[]".
        params.emplace_back(it != element.end() ? it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                                : std::string("[]"));
        break;
      }
    }
  }
  return params;
}

}  // namespace kv
