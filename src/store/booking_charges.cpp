/*
 * Answers where a court booking stands charged, and settles bookings when a comanda closes,
 * through SQL over order_items, orders and bookings on the caller's connection. A booking counts
 * as charged by a live line (kitchen_status not CANCELADO) on an ABERTA order. Failing that, when
 * no order_items row of any status records it, it is charged through its bookings.order_id link.
 * The settle functions write paid, CONCLUIDO and the caller's timestamp text, and sum the counts
 * the updates report.
 */
#include "store/booking_charges.h"

namespace kv {

// UNION ALL keeps one row per live line, so the same comanda repeats. The second arm's NOT EXISTS
// looks at every line, cancelled ones too. A booking recorded only by a cancelled line is
// therefore not charged through its link.
Result<std::vector<std::string>> open_comandas_charging_booking(sql::Connection& conn, const std::string& booking_id) {
  // A booking's lines are few: read through the index as they come.
  return conn.query_map<std::string>(
      "SELECT oi.order_id FROM order_items oi JOIN orders o ON o.id = oi.order_id "
      "WHERE oi.booking_id = ?1 AND oi.kitchen_status != 'CANCELADO' AND o.status = 'ABERTA' "
      "UNION ALL SELECT o.id FROM bookings b JOIN orders o ON o.id = b.order_id "
      "WHERE b.id = ?1 AND o.status = 'ABERTA' "
      "AND NOT EXISTS (SELECT 1 FROM order_items r WHERE r.booking_id = b.id)",
      {booking_id}, [](const sql::Row& row) { return row.get<std::string>(0); });
}

Result<bool> reservation_charged_on_open_comanda(sql::Connection& conn, const std::string& reservation_code) {
  // The same two tests as above, keyed by reservation code over all its bookings. SQLite gives the
  // OR of the two EXISTS as 0 or 1, which is read as an integer and turned into a bool.
  return conn.query_row<bool>(
      "SELECT EXISTS (SELECT 1 FROM bookings b JOIN order_items oi ON oi.booking_id = b.id "
      "JOIN orders o ON o.id = oi.order_id "
      "WHERE b.reservation_code = ?1 AND oi.kitchen_status != 'CANCELADO' AND o.status = 'ABERTA') "
      "OR EXISTS (SELECT 1 FROM bookings b JOIN orders o ON o.id = b.order_id "
      "WHERE b.reservation_code = ?1 AND o.status = 'ABERTA' "
      "AND NOT EXISTS (SELECT 1 FROM order_items r WHERE r.booking_id = b.id))",
      {reservation_code}, [](const sql::Row& row) -> Result<bool> {
        KV_ASSIGN(int64_t found, row.get<int64_t>(0));
        return found != 0;
      });
}

Result<std::vector<std::string>> live_lines_charging_paid_bookings(sql::Connection& conn,
                                                                   const std::string& order_id) {
  // Does not look at the comanda's status; the caller names the comanda.
  return conn.query_map<std::string>(
      "SELECT oi.id FROM order_items oi JOIN bookings b ON b.id = oi.booking_id "
      "WHERE oi.order_id = ?1 AND oi.booking_id IS NOT NULL AND oi.kitchen_status != 'CANCELADO' AND b.paid != 0",
      {order_id}, [](const sql::Row& row) { return row.get<std::string>(0); });
}

Result<int64_t> settle_bookings_charged_by(sql::Connection& conn, const std::string& order_id, const std::string& now) {
  // Bookings already paid match again and get a new updated_at.
  KV_ASSIGN(int64_t charged,
            conn.execute("UPDATE bookings SET paid = 1, status = 'CONCLUIDO', updated_at = ?1 WHERE id IN "
                         "(SELECT booking_id FROM order_items WHERE order_id = ?2 AND booking_id IS NOT NULL "
                         "AND kitchen_status != 'CANCELADO')",
                         {now, order_id}));
  // Excludes any booking that some line records, cancelled lines included. A linked booking that
  // also has a live line here is therefore updated only by the first statement.
  KV_ASSIGN(int64_t linked,
            conn.execute("UPDATE bookings SET paid = 1, status = 'CONCLUIDO', updated_at = ?1 WHERE order_id = ?2 "
                         "AND NOT EXISTS (SELECT 1 FROM order_items oi WHERE oi.booking_id = bookings.id)",
                         {now, order_id}));
  return charged + linked;
}

Result<int64_t> settle_bookings_charged_by_lines(sql::Connection& conn, const std::vector<std::string>& line_ids,
                                                 const std::string& now) {
  int64_t changed = 0;
  for (const std::string& line_id : line_ids) {
    // A cancelled or unknown line makes the subquery NULL, which matches no booking and adds 0.
    // Two lines of the same booking each count it.
    KV_ASSIGN(int64_t n, conn.execute("UPDATE bookings SET paid = 1, status = 'CONCLUIDO', updated_at = ?1 WHERE id = "
                                      "(SELECT booking_id FROM order_items WHERE id = ?2 "
                                      "AND kitchen_status != 'CANCELADO')",
                                      {now, line_id}));
    changed += n;
  }
  return changed;
}

}  // namespace kv
