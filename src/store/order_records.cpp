/*
 * Maps point-of-sale rows to JSON records through RecordFields, which reads each column by name or
 * index into a camelCase member and keeps the first read error for finish. Orders and kitchen
 * items also look their table up in a RecordIndex. The item and kitchen mappers share the item
 * column lists, so both records keep the same members in the same order. Payment details add a
 * channel worked out from the stored notes and method.
 */
#include "store/order_records.h"

#include "store/labels.h"

namespace kv {

using nlohmann::json;

Result<MappedOrder> order_row_to_json(const sql::Row& row, const RecordIndex& tables) {
  RecordFields f(row);
  f.text("id", "id").text("arenaId", "arena_id").integer("code", "code");
  auto table_id = f.read_text_or_null("table_id");
  // The outer optional says the read worked; the inner one is empty for a NULL column, which
  // becomes a JSON null.
  if (table_id) f.set("tableId", *table_id ? json(**table_id) : json(nullptr));
  f.text("customerName", "customer_name")
      .text("customerPhone", "customer_phone")
      .text("status", "status")
      .text("notes", "notes")
      .text("openedAt", "opened_at")
      .text_or_null("openedBy", "opened_by")
      .text_or_null("closedAt", "closed_at")
      .text("updatedAt", "updated_at");
  // The table record is attached only while no read has failed; record_for is given the optional
  // id as it was read.
  if (!f.failed()) f.set("table", record_for(tables, *table_id));
  KV_ASSIGN(json record, f.finish());
  std::string id = record["id"].get<std::string>();
  // The id and the optional table id are copied out beside the record; an unreadable table_id
  // gives nullopt here.
  return MappedOrder{std::move(id), table_id ? *table_id : std::nullopt, std::move(record)};
}

json staff_name_object(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  return json{{"name", *name}};
}

// The members an order item shares with its kitchen form, read in column
// order: the head up to who ordered it, the tail from the notes on.
static void item_head_fields(RecordFields& f) {
  f.text("id", "id")
      .text("orderId", "order_id")
      .text_or_null("productId", "product_id")
      .text("description", "description")
      .integer("quantity", "quantity")
      .integer("unitPriceCents", "unit_price_cents")
      .integer("totalCents", "total_cents")
      .text("destination", "destination")
      .text("source", "source")
      .text("kitchenStatus", "kitchen_status")
      .text("orderedBy", "ordered_by");
}

static void item_tail_fields(RecordFields& f) {
  f.text("notes", "notes").text("createdAt", "created_at").text("updatedAt", "updated_at");
}

Result<json> order_item_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  item_head_fields(f);
  f.text_or_null("cancelledBy", "cancelled_by");
  // staffUser is set only when staff_name could be read; a NULL name from the LEFT JOIN gives null
  // instead of an object.
  if (auto staff = f.read_text_or_null("staff_name")) f.set("staffUser", staff_name_object(*staff));
  item_tail_fields(f);
  return f.finish();
}

Result<MappedKitchenItem> kitchen_item_row_to_json(const sql::Row& row, const RecordIndex& tables) {
  RecordFields f(row);
  item_head_fields(f);
  item_tail_fields(f);

  // A second reader over the same row builds the nested order object from the o_ columns; its
  // errors surface only when f has none, since f is checked first.
  RecordFields order(row);
  order.text("id", "order_id")
      .integer("code", "o_code")
      .text_or_null("tableId", "o_table_id")
      .text("customerName", "o_customer_name")
      .text("status", "o_status");
  if (f.failed()) return f.finish().error();
  KV_ASSIGN(json order_record, order.finish());
  const json& table_id = order_record["tableId"];
  // A NULL tableId gives a null table rather than a lookup.
  order_record["table"] = table_id.is_string()
                              ? record_for(tables, table_id.get<std::string>())
                              : json(nullptr);
  f.set("order", std::move(order_record));
  KV_ASSIGN(json record, f.finish());
  std::string destination = record["destination"].get<std::string>();
  std::string status = record["kitchenStatus"].get<std::string>();
  return MappedKitchenItem{std::move(destination), std::move(status), std::move(record)};
}

Result<json> payment_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", "id")
      .text("orderId", "order_id")
      .integer("amountCents", "amount_cents")
      .text("method", "method");
  if (auto items = f.read_text("items_paid")) f.set("itemsPaid", parse_stored_json(*items));
  f.text("payerName", "payer_name").text("notes", "notes").text("createdAt", "created_at");
  return f.finish();
}

Result<json> order_payment_detail_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  // Columns are read by index in the select's order, but members are added in a different order:
  // itemsPaid from column 7 comes before notes.
  f.text("id", 0).integer("amountCents", 1).text("method", 2).text("payerName", 3);
  if (auto items = f.read_text(7)) f.set("itemsPaid", parse_stored_json(*items));
  f.text("notes", 4).text_or_null("staffName", 6).text("createdAt", 5);
  // Returning here on failure keeps rec["notes"] and rec["method"] from being read when they were
  // never set.
  if (f.failed()) return f.finish();
  const json& rec = f.record();
  auto channel = payment_channel_of(rec["notes"].get_ref<const std::string&>(),
                                    rec["method"].get_ref<const std::string&>());
  f.set("paymentChannel", channel.channel)
      .set("mpPaymentId", channel.payment_id ? json(*channel.payment_id) : json(nullptr));
  return f.finish();
}

Result<json> table_alert_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", "id")
      .text("arenaId", "arena_id")
      .integer_or_null("tableNumber", "table_number")
      .text("tableLabel", "table_label")
      .text("kind", "kind")
      .text("title", "title")
      .text("detail", "detail")
      .text("customerName", "customer_name")
      .text("status", "status")
      .text("createdAt", "created_at")
      .text_or_null("resolvedAt", "resolved_at");
  return f.finish();
}

}  // namespace kv
