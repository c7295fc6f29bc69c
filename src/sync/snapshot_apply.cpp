/*
 * Applies a remote snapshot of one arena to the local store without losing queued local changes.
 * apply_remote_snapshot first reads, before its transaction, which rows the outbox protects, the
 * known alert ids and the signed-in username. Inside one transaction, SnapshotWriter::run then
 * writes the arena and each list in a fixed order. It removes rows the snapshot no longer holds
 * unless they are protected, and collects notices for newly pending alerts.
 * run_apply_remote_snapshot wraps this and calls the session-ended callback when the signed-in
 * account no longer stands.
 */
#include "sync/snapshot_apply.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "store/bounded_json.h"
#include "store/court_line_matching.h"
#include "store/dates.h"
#include "store/staff_lookups.h"
#include "store/staff_session.h"
#include "store/unicode_text.h"
#include "sync/lenient_json.h"
#include "sync/outbox_push.h"
#include "sync/snapshot_tables.h"

namespace kv {

namespace {

using IdSet = std::unordered_set<std::string>;

// Joins entity and id with the 0x1f separator, so ("order", "a") becomes "order\x1fa". Two pairs
// only collide if a part itself contains that byte.
std::string pending_key(std::string_view entity, std::string_view id) {
  std::string k;
  k.reserve(entity.size() + id.size() + 1);
  k.append(entity).push_back('\x1f');
  k.append(id);
  return k;
}

// What the outbox says about the local rows, read before the transaction.
struct PendingState {
  // Filled only from rows below the parking limit, plus the bookings of pending group payments.
  IdSet keys;                       // (entity, id) pairs with a live operation
  IdSet orders_with_pending_parts;  // orders whose items or payments are pending
  bool outbox_has_rows = false;     // any row at all, parked ones included

  bool has(std::string_view entity, std::string_view id) const { return keys.count(pending_key(entity, id)) > 0; }
};

// Collects the first column as text. Rows whose column cannot be read as text are left out instead
// of failing the whole read.
Result<IdSet> read_ids(sql::Connection& conn, std::string_view sql, const std::vector<sql::Param>& params) {
  KV_ASSIGN(auto st, conn.prepare(sql));
  IdSet out;
  KV_TRY(st.for_each(params, [&](const sql::Row& row) -> Status {
    auto id = row.get<std::string>(0);
    if (id) out.insert(std::move(id).value());
    return {};
  }));
  return out;
}

Result<PendingState> read_pending(sql::Connection& conn) {
  PendingState p;
  std::vector<std::string> group_codes, item_ids, payment_ids;
  KV_ASSIGN(auto st, conn.prepare("SELECT entity, entity_id, action, payload_json, retries FROM sync_outbox"));
  KV_TRY(st.for_each({}, [&](const sql::Row& row) -> Status {
    auto entity = row.get<std::string>(0);
    auto entity_id = row.get<std::string>(1);
    auto action = row.get<std::string>(2);
    auto payload = row.get<std::string>(3);
    // The skip happens before outbox_has_rows is set, so an outbox with only unreadable rows
    // counts as empty for the arena switch.
    if (!entity || !entity_id || !action || !payload) return {};  // unreadable rows are skipped
    p.outbox_has_rows = true;
    // A retries value that cannot be read counts as not parked.
    auto retries = row.get<int64_t>(4);
    // A parked row has already set outbox_has_rows, so it still blocks the arena switch while
    // protecting no row.
    if (retries && *retries >= kParkedAfterRejections) return {};  // parked: protects nothing
    auto parsed = parse_bounded_json(*payload);
    if (parsed.is_object()) {
      auto it = parsed.find("orderId");
      // A payload naming an orderId also protects that order. For example, a payment op with
      // orderId "o1" keeps order o1 from being rewritten or deleted.
      if (it != parsed.end() && it->is_string()) p.keys.insert(pending_key("order", it->get<std::string>()));
    }
    p.keys.insert(pending_key(*entity, *entity_id));
    // Only the mark_group_paid action names a reservation code; other booking ops protect just
    // their own id.
    if (*entity == "booking" && *action == "mark_group_paid") group_codes.push_back(*entity_id);
    if (*entity == "orderItem") item_ids.push_back(*entity_id);
    if (*entity == "payment") payment_ids.push_back(*entity_id);
    return {};
  }));

  // A pending group payment names a reservation code: every booking of it is
  // protected.
  for (const auto& code : group_codes) {
    KV_ASSIGN(auto ids, read_ids(conn, "SELECT id FROM bookings WHERE reservation_code = ?1", {code}));
    for (const auto& id : ids) p.keys.insert(pending_key("booking", id));
  }
  // Pending items and payments shield their order only from deletion, through
  // orders_with_pending_parts, not from being rewritten.
  for (const auto& id : item_ids) {
    KV_ASSIGN(auto orders, read_ids(conn, "SELECT order_id FROM order_items WHERE id = ?1", {id}));
    p.orders_with_pending_parts.insert(orders.begin(), orders.end());
  }
  for (const auto& id : payment_ids) {
    KV_ASSIGN(auto orders, read_ids(conn, "SELECT order_id FROM payments WHERE id = ?1", {id}));
    p.orders_with_pending_parts.insert(orders.begin(), orders.end());
  }
  return p;
}

std::optional<std::string> read_optional_text(sql::Connection& conn, std::string_view sql) {
  // Any error result of query_row gives none.
  auto v = conn.query_row<std::string>(sql, {}, [](const sql::Row& row) { return row.get<std::string>(0); });
  if (!v) return std::nullopt;
  return std::move(v).value();
}

// The local staff accounts by lower-cased username, kept in step with the
// writes and deletes of the staff list so a clash is found in constant time.
class LocalUsernames {
 public:
  struct Holder {
    std::string id;
    std::string arena;
  };

  // Rows missing any of the three columns are left out of the index.
  static Result<LocalUsernames> read(sql::Connection& conn) {
    LocalUsernames index;
    KV_ASSIGN(auto st, conn.prepare("SELECT id, arena_id, username FROM staff_users"));
    KV_TRY(st.for_each({}, [&](const sql::Row& row) -> Status {
      auto id = row.get<std::string>(0);
      auto arena = row.get<std::string>(1);
      auto name = row.get<std::string>(2);
      if (id && arena && name) index.put(*id, *arena, lower_text(*name));
      return {};
    }));
    return index;
  }

  // The other accounts of either arena that hold `lowered`.
  std::vector<Holder> holders(const std::string& lowered, const std::string& arena_a, const std::string& arena_b,
                              const std::string& except_id) const {
    std::vector<Holder> out;
    // Accounts with the same name in other arenas are not returned, and neither is except_id
    // itself.
    auto it = by_name_.find(lowered);
    if (it == by_name_.end()) return out;
    for (const auto& h : it->second) {
      if (h.id != except_id && (h.arena == arena_a || h.arena == arena_b)) out.push_back(h);
    }
    return out;
  }

  // The account now holds `lowered` in `arena` (a rewrite moves it).
  void put(const std::string& id, const std::string& arena, const std::string& lowered) {
    // Erasing first keeps each id in one bucket only, so a renamed account leaves its old name's
    // list. It also lets emplace store the new name instead of finding the old entry.
    erase(id);
    by_name_[lowered].push_back(Holder{id, arena});
    name_of_.emplace(id, lowered);
  }

  void erase(const std::string& id) {
    auto named = name_of_.find(id);
    if (named == name_of_.end()) return;
    auto bucket = by_name_.find(named->second);
    if (bucket != by_name_.end()) {
      auto& holders = bucket->second;
      std::erase_if(holders, [&](const Holder& h) { return h.id == id; });
      // An empty bucket is dropped, so holders finds no entry for that name.
      if (holders.empty()) by_name_.erase(bucket);
    }
    name_of_.erase(named);
  }

 private:
  std::unordered_map<std::string, std::vector<Holder>> by_name_;
  std::unordered_map<std::string, std::string> name_of_;  // id -> its lower-cased username
};

class SnapshotWriter {
 public:
  // The snapshot is held by reference and must outlive the writer.
  SnapshotWriter(sql::Connection& conn, const nlohmann::json& snapshot, std::string arena_id, PendingState pending,
                 IdSet local_alert_ids)
      : conn_(conn),
        snapshot_(snapshot),
        arena_id_(std::move(arena_id)),
        pending_(std::move(pending)),
        local_alert_ids_(std::move(local_alert_ids)) {}

  // remove_other_arenas runs before any write, so a switch clears the old arenas' rows before the
  // new arena's are written.
  Status run(const std::optional<std::string>& current_username) {
    KV_TRY(remove_other_arenas());
    const auto& arena = snapshot_["arena"];
    // A pending change to the arena itself keeps the local arena row.
    if (!pending_.has("arena", arena_id_)) KV_TRY(exec(arena_table().insert_sql, snapshot_row_params(arena_table(), arena)));
    // The active arena is recorded even when the arena row was left alone.
    KV_TRY(exec("INSERT INTO sync_meta(key, value) VALUES ('active_arena_id', ?1) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {arena_id_}));

    KV_TRY(plain_list(courts_table()));
    KV_TRY(plain_list(tables_map_table()));
    KV_TRY(plain_list(categories_table()));
    KV_TRY(plain_list(products_table()));
    KV_TRY(plain_list(menu_banners_table()));
    KV_TRY(orders());
    KV_TRY(plain_list(bookings_table()));
    // The court lines that say nothing of their booking take it among those
    // linked to their comandas, the snapshot's own included.
    KV_TRY(match_unrecorded_court_lines(conn_));
    KV_TRY(plain_list(cash_registers_table()));
    KV_TRY(plain_list(financial_entries_table()));
    KV_TRY(plain_list(stock_movements_table()));
    KV_TRY(table_alerts());
    KV_TRY(staff_users(current_username));
    KV_TRY(plain_list(staff_time_clocks_table()));
    return {};
  }

  // Moves the collected notices out; call it after run.
  std::vector<NewAlertNotice> take_notices() { return std::move(notices_); }

 private:
  // The list member when it is an array.
  const nlohmann::json* list(const std::string& member) const {
    // A missing or non-array member gives null. Callers then skip the whole table, deletions
    // included.
    auto it = snapshot_.find(member);
    if (it == snapshot_.end() || !it->is_array()) return nullptr;
    return &*it;
  }

  // The id of a usable element: an object with a non-empty text "id".
  static std::optional<std::string> element_id(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    auto id = json_get_string_or_empty(element, "id");
    if (id.empty()) return std::nullopt;
    return id;
  }

  // Statements are cached by SQL text, so the inserts and deletes inside loops are prepared once.
  // unordered_map keeps values at stable addresses across inserts, which makes the returned
  // pointer stay valid.
  Result<sql::Statement*> statement(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return &it->second;
    KV_ASSIGN(auto st, conn_.prepare(sql));
    return &cache_.emplace(sql, std::move(st)).first->second;
  }

  Status exec(const std::string& sql, const std::vector<sql::Param>& params) {
    KV_ASSIGN(auto* st, statement(sql));
    KV_TRY(st->execute(params));
    return {};
  }

  Status write(const SnapshotTable& table, const nlohmann::json& element) {
    return exec(table.insert_sql, snapshot_row_params(table, element));
  }

  Result<IdSet> arena_ids(const std::string& table) {
    return read_ids(conn_, "SELECT id FROM " + table + " WHERE arena_id = ?1", {arena_id_});
  }

  // Arena switch. With nothing queued (parked operations included) no local
  // change can be lost, so every arena other than the snapshot's goes with
  // all its rows. With something queued nothing is removed: the snapshot's
  // rows are written beside the other arenas'.
  Status remove_other_arenas() {
    if (pending_.outbox_has_rows) return {};
    // LIMIT 1 is enough, because it only matters whether any other arena exists.
    KV_ASSIGN(auto others, read_ids(conn_, "SELECT id FROM arenas WHERE id != ?1 LIMIT 1", {arena_id_}));
    if (others.empty()) return {};
    for (const auto& sql : other_arena_row_deletes()) KV_TRY(conn_.execute(sql, {arena_id_}));
    return {};
  }

  Status plain_list(const SnapshotTable& table) {
    const auto* items = list(table.member);
    if (!items) return {};
    IdSet remote;
    for (const auto& element : *items) {
      auto id = element_id(element);
      if (!id) continue;
      remote.insert(*id);
      // With an empty entity, the write check is skipped and the element is always written.
      if (!table.entity.empty() && pending_.has(table.entity, *id)) continue;
      KV_TRY(write(table, element));
    }
    // Tables without delete_missing only insert and update; local rows the snapshot leaves out
    // stay.
    if (!table.delete_missing) return {};
    // Only rows of the snapshot's arena are candidates, so other arenas' rows kept during a switch
    // survive.
    KV_ASSIGN(auto local, arena_ids(table.table));
    const std::string del = "DELETE FROM " + table.table + " WHERE id = ?1";
    for (const auto& id : local) {
      if (remote.count(id) || pending_.has(table.entity, id)) continue;
      KV_TRY(exec(del, {id}));
    }
    return {};
  }

  Status orders() {
    const auto* items = list("orders");
    if (!items) return {};
    IdSet remote;
    for (const auto& order : *items) {
      auto id = element_id(order);
      if (!id) continue;
      remote.insert(*id);
      // A pending order keeps its local row, but its items and payments below are still written
      // unless they are pending themselves.
      if (!pending_.has("order", *id)) KV_TRY(write(orders_table(), order));
      // Items and payments take their order from their own "orderId".
      for (const auto* part : {&order_items_table(), &payments_table()}) {
        auto it = order.find(part->member);
        if (it == order.end() || !it->is_array()) continue;
        for (const auto& element : *it) {
          auto part_id = element_id(element);
          if (!part_id || pending_.has(part->entity, *part_id)) continue;
          KV_TRY(write(*part, element));
        }
      }
    }
    // Orders always remove local ones the snapshot omits. Items or payments dropped from an order
    // that is kept are not deleted here.
    KV_ASSIGN(auto local, arena_ids("orders"));
    for (const auto& id : local) {
      if (remote.count(id) || pending_.has("order", id)) continue;
      // An order whose items or payments still carry local changes stays
      // whole, so those changes are not lost before they are pushed.
      if (pending_.orders_with_pending_parts.count(id)) continue;
      // Payments and items go before their order, so no child row is left behind.
      KV_TRY(exec("DELETE FROM payments WHERE order_id = ?1", {id}));
      KV_TRY(exec("DELETE FROM order_items WHERE order_id = ?1", {id}));
      KV_TRY(exec("DELETE FROM orders WHERE id = ?1", {id}));
    }
    return {};
  }

  Status table_alerts() {
    const auto* items = list("tableAlerts");
    if (!items) return {};
    IdSet remote_pending;
    for (const auto& alert : *items) {
      auto id = element_id(alert);
      if (!id) continue;
      // Only the exact text "PENDENTE" counts as pending.
      const bool is_pending = json_get_string_or_empty(alert, "status") == "PENDENTE";
      if (is_pending) remote_pending.insert(*id);
      if (pending_.has("tableAlert", *id)) continue;
      // A notice is raised only for a pending alert whose id was absent from every arena's local
      // alerts before this pull. Rewriting an already known pending alert raises nothing.
      if (is_pending && !local_alert_ids_.count(*id)) {
        notices_.push_back(NewAlertNotice{*id, json_get_string_or_empty(alert, "kind"), alert_notice_title(alert),
                                          alert_notice_body(alert)});
      }
      KV_TRY(write(table_alerts_table(), alert));
    }
    // One timestamp serves every resolution in this pull. COALESCE keeps a resolved_at that was
    // set earlier.
    const std::string now = now_rfc3339();
    KV_ASSIGN(auto local, read_ids(conn_, "SELECT id FROM table_alerts WHERE arena_id = ?1 AND status = 'PENDENTE'",
                                   {arena_id_}));
    // Local pending alerts the snapshot no longer shows as pending are marked ATENDIDO, not
    // deleted. This only happens when the snapshot carries tableAlerts.
    for (const auto& id : local) {
      if (remote_pending.count(id) || pending_.has("tableAlert", id)) continue;
      KV_TRY(exec("UPDATE table_alerts SET status = 'ATENDIDO', resolved_at = COALESCE(resolved_at, ?1) WHERE id = ?2",
                  {now, id}));
    }
    return {};
  }

  Status staff_users(const std::optional<std::string>& current_username) {
    const auto* items = list("staffUsers");
    if (!items) return {};
    IdSet remote;
    KV_ASSIGN(auto usernames, LocalUsernames::read(conn_));
    for (const auto& user : *items) {
      auto id = element_id(user);
      if (!id) continue;
      remote.insert(*id);
      if (pending_.has("staffUser", *id)) continue;
      const std::string username = lower_text(json_get_string_or_empty(user, "username"));
      const std::string user_arena = json_get_string_or_empty(user, "arenaId");
      // Another local account holding this username (any letter case) in the
      // snapshot's arena or the account's own gives way to the remote one,
      // unless it carries a pending change: then the remote account waits for
      // the next pull.
      const auto clashing = usernames.holders(username, arena_id_, user_arena, *id);
      const bool blocked = std::any_of(clashing.begin(), clashing.end(),
                                       [&](const auto& other) { return pending_.has("staffUser", other.id); });
      if (blocked) continue;
      for (const auto& other : clashing) {
        KV_TRY(exec("DELETE FROM staff_users WHERE id = ?1", {other.id}));
        usernames.erase(other.id);
      }
      KV_TRY(write(staff_users_table(), user));
      // The index records the account under its own arenaId, which may differ from the snapshot's
      // arena, so later clash checks see it.
      usernames.put(*id, user_arena, username);
    }

    // Only the snapshot arena's accounts are candidates for removal.
    KV_ASSIGN(auto local, arena_ids("staff_users"));
    for (const auto& id : local) {
      if (remote.count(id) || pending_.has("staffUser", id)) continue;
      // Failures of the detach and delete statements are ignored.
      (void)exec("UPDATE order_items SET staff_user_id = NULL WHERE staff_user_id = ?1", {id});
      (void)exec("UPDATE payments SET staff_user_id = NULL WHERE staff_user_id = ?1", {id});
      (void)exec("UPDATE cash_registers SET staff_user_id = NULL WHERE staff_user_id = ?1", {id});
      // If the clocks cannot be read, the account is still deleted below without touching its
      // clocks.
      auto clocks = read_ids(conn_, "SELECT id FROM staff_time_clocks WHERE staff_user_id = ?1", {id});
      if (clocks) {
        for (const auto& clock : *clocks) {
          if (pending_.has("staffClock", clock)) continue;  // a pending entry stays until pushed
          (void)exec("DELETE FROM staff_time_clocks WHERE id = ?1", {clock});
        }
      }
      (void)exec("DELETE FROM staff_users WHERE id = ?1", {id});
    }

    // The signed-in account is looked up again by username among the active accounts of the
    // snapshot's arena. An account replaced under a new id therefore keeps the session; when there
    // is no match, current_staff_id is left unchanged.
    if (current_username) {
      auto found = conn_.query_row<std::string>(
          "SELECT id FROM staff_users WHERE arena_id = ?1 AND username = ?2 AND active = 1 LIMIT 1",
          {arena_id_, *current_username}, [](const sql::Row& row) { return row.get<std::string>(0); });
      if (found) {
        (void)exec("INSERT INTO sync_meta(key, value) VALUES ('current_staff_id', ?1) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   {*found});
      }
    }
    return {};
  }

  sql::Connection& conn_;
  const nlohmann::json& snapshot_;
  std::string arena_id_;
  PendingState pending_;
  IdSet local_alert_ids_;
  std::vector<NewAlertNotice> notices_;
  // Every statement here must be finalised before the commit, which is why apply_remote_snapshot
  // destroys the writer first.
  std::unordered_map<std::string, sql::Statement> cache_;
};

}  // namespace

// For example, title "Help" with label "T4" gives "T4 — Help". A title that already contains "T4"
// is returned as it is, and a blank title gives kDefaultAlertTitle even when there is a label.
std::string alert_notice_title(const nlohmann::json& alert) {
  const std::string title = json_get_string_or_empty(alert, "title");
  const std::string label = json_get_string_or_empty(alert, "tableLabel");
  if (trim_text(title).empty()) return kDefaultAlertTitle;
  if (label.empty() || title.find(label) != std::string::npos) return title;
  return label + " — " + title;
}

// A non-empty detail wins, then the customer name, then a fixed hint.
std::string alert_notice_body(const nlohmann::json& alert) {
  std::string detail = json_get_string_or_empty(alert, "detail");
  if (!detail.empty()) return detail;
  const std::string customer = json_get_string_or_empty(alert, "customerName");
  if (!customer.empty()) return "Cliente: " + customer + " • Clique no Kivrotan na bandeja para atender.";
  return "Clique no ícone do Kivrotan na bandeja para atender.";
}

Result<std::vector<NewAlertNotice>> apply_remote_snapshot(sql::Connection& conn, const nlohmann::json& snapshot) {
  // A snapshot without an object arena or with an empty arena id changes nothing and returns no
  // notices, without opening a transaction.
  if (!snapshot.is_object()) return std::vector<NewAlertNotice>{};
  auto arena = snapshot.find("arena");
  if (arena == snapshot.end() || !arena->is_object()) return std::vector<NewAlertNotice>{};
  const std::string arena_id = json_get_string_or_empty(*arena, "id");
  if (arena_id.empty()) return std::vector<NewAlertNotice>{};

  KV_ASSIGN(auto pending, read_pending(conn));
  // The ids span every arena and are read before any alert is written, so the writer can tell new
  // alerts from known ones.
  KV_ASSIGN(auto local_alerts, read_ids(conn, "SELECT id FROM table_alerts", {}));
  // The username is read before the staff list is rewritten, so run can find the same account
  // again afterwards.
  const auto current_username = read_optional_text(
      conn,
      "SELECT u.username FROM staff_users u JOIN sync_meta m ON m.key = 'current_staff_id' AND m.value = u.id LIMIT 1");

  KV_ASSIGN(auto tx, sql::Transaction::begin(conn));
  std::vector<NewAlertNotice> notices;
  {
    SnapshotWriter writer(conn, snapshot, arena_id, std::move(pending), std::move(local_alerts));
    KV_TRY(writer.run(current_username));
    notices = writer.take_notices();
  }  // cached statements are finalised before the commit
  KV_TRY(tx.commit());
  return notices;
}

Result<std::vector<NewAlertNotice>> run_apply_remote_snapshot(const LocalDb& db, const nlohmann::json& snapshot,
                                                              const StaffSessionEnded& on_staff_session_ended) {
  return db.with([&](sql::Connection& conn) -> Result<std::vector<NewAlertNotice>> {
    // The id is read before the apply so the callback fires only when a session existed and the
    // pull changed it or left no readable staff name for it.
    const auto signed_in = get_current_staff_id(conn);
    KV_ASSIGN(auto notices, apply_remote_snapshot(conn, snapshot));
    // Read after the commit, on the same turn of the store: what the pull left.
    const bool still_standing = get_current_staff_id(conn) == signed_in && current_staff_name(conn).has_value();
    // The callback runs inside db.with, still on the same turn of the store.
    if (signed_in && !still_standing && on_staff_session_ended) on_staff_session_ended();
    return notices;
  });
}

}  // namespace kv
