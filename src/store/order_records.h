// Point-of-sale records: the comanda (OrderRecord), its lines
// (OrderItemRecord), its payments (PaymentRecord, and PaymentDetailRecord in
// the comanda detail), the kitchen queue's lines (KitchenItemRecord) and the
// table alerts (TableAlertRecord), each mapped from one row.
//
// A mapper gives the record or the store's column error of the first member
// that cannot be read. The only lenient member is a payment's itemsPaid,
// which falls back to an empty array when its text is not JSON.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/row_reader.h"

namespace kv {

// The statement whose rows order_item_row_to_json maps.
inline constexpr std::string_view kListOrderItemsSql =
    "SELECT i.*, u.name AS staff_name FROM order_items i LEFT JOIN staff_users u "
    "ON u.id = i.staff_user_id WHERE i.order_id = ?1 ORDER BY i.created_at ASC";

struct MappedOrder {
  std::string id;
  std::optional<std::string> table_id;
  nlohmann::json record;  // OrderRecord
};

struct MappedKitchenItem {
  std::string destination;
  std::string kitchen_status;
  nlohmann::json record;  // KitchenItemRecord
};

// OrderRecord from a whole orders row; `tables` gives `table`.
Result<MappedOrder> order_row_to_json(const sql::Row& row, const RecordIndex& tables);

// OrderItemRecord from a row of kListOrderItemsSql (every order_items column
// plus staff_name).
Result<nlohmann::json> order_item_row_to_json(const sql::Row& row);
// {"name": name} for a launching staff member's name, null without one.
nlohmann::json staff_name_object(const std::optional<std::string>& name);

// KitchenItemRecord from a kitchen-queue row: every order_items column plus
// o_code, o_table_id, o_customer_name and o_status of the comanda.
Result<MappedKitchenItem> kitchen_item_row_to_json(const sql::Row& row, const RecordIndex& tables);

// PaymentRecord from a whole payments row.
Result<nlohmann::json> payment_row_to_json(const sql::Row& row);

// PaymentDetailRecord from the comanda detail's payment row: p.id,
// p.amount_cents, p.method, p.payer_name, p.notes, p.created_at, u.name,
// p.items_paid.
Result<nlohmann::json> order_payment_detail_row_to_json(const sql::Row& row);

// TableAlertRecord from a whole table_alerts row (the alert list and the
// point-of-sale snapshot map alerts the same way).
Result<nlohmann::json> table_alert_row_to_json(const sql::Row& row);
inline Result<nlohmann::json> pdv_alert_row_to_json(const sql::Row& row) {
  return table_alert_row_to_json(row);
}

}  // namespace kv
