/*
 * Builds a comanda's detail and, for the owner, refines its Pix refund states with the remote
 * service's view. load_order_detail reads the active arena's comanda, its table summary and its
 * lines, leaving out cancelled ones and tagging each with a sales area. It then reads the payments
 * and marks each refundable Mercado Pago Pix one APPROVED or REFUNDED by matching it against
 * negative-amount rows with the same mpPaymentId. get_order runs that read; when the reader may
 * refund Pix, sync state exists and some payment is APPROVED, it schedules a remote GET of the
 * same comanda. That GET overwrites the statuses payment by payment id, and any failure, timeout
 * or lack of a slot answers with the local detail.
 */
#include "orders/order_detail.h"

#include <chrono>
#include <optional>

#include "orders/json_text_or_null.h"
#include "orders/uuid_text.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/gone_flag.h"
#include "store/list_loaders.h"
#include "store/order_records.h"
#include "store/order_totals.h"
#include "store/record_fields.h"
#include "store/register_staff_records.h"
#include "store/row_readers.h"
#include "store/staff_lookups.h"
#include "store/vocabularies.h"
#include "sync/http_client.h"
#include "sync/sync_settings.h"
#include "sync/sync_state.h"

namespace kv {

namespace {

using nlohmann::json;

// Only the not-found prefix is listed, matching load_order_detail's own error for an unknown
// comanda id.
constexpr ErrorPrefix kDetailPrefixes[] = {kNotFoundPrefix};
constexpr ErrorMapping kDetailErrors{kDetailPrefixes, 500};

// The budget starts when the local read ends, so waiting for the remote lane counts against it
// along with the call itself.
constexpr std::chrono::milliseconds kRefinementTimeout{2000};
constexpr std::string_view kMercadoPagoNotesPrefix = "Mercado Pago #";

bool is_text(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string();
}

// The member as a signed 64-bit integer, when it is one.
std::optional<int64_t> exact_integer(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

// A Pix payment received through Mercado Pago, whose refund can be asked for.
bool is_refundable_mp_pix(const json& payment) {
  auto amount = exact_integer(payment, "amountCents");
  if (!amount || *amount <= 0) return false;
  auto method = payment.find("method");
  if (method == payment.end() || *method != "PIX") return false;
  auto notes = payment.find("notes");
  if (notes == payment.end() || !notes->is_string()) return false;
  if (!notes->get_ref<const std::string&>().starts_with(kMercadoPagoNotesPrefix)) return false;
  return is_text(payment, "mpPaymentId");
}

Result<json> load_table_summary(sql::Connection& conn, const std::optional<std::string>& table_id) {
  // A comanda without a table, or whose table row is gone, gets a null table rather than an error;
  // other read errors are returned.
  if (!table_id) return json(nullptr);
  KV_ASSIGN(sql::Statement st, conn.prepare(kTableSummarySql));
  auto table = query_table_number_label_area(st, {*table_id});
  if (!table && table.error().no_rows()) return json(nullptr);
  return table;
}

Result<std::vector<json>> load_payment_details(sql::Connection& conn, const std::string& order_id) {
  // The LEFT JOIN keeps payments whose staff user is absent, and oldest-first order keeps refunds
  // after the payments they follow.
  KV_ASSIGN(sql::Statement st, conn.prepare("SELECT p.id, p.amount_cents, p.method, p.payer_name, p.notes, "
                                            "p.created_at, u.name, p.items_paid FROM payments p "
                                            "LEFT JOIN staff_users u ON u.id = p.staff_user_id "
                                            "WHERE p.order_id = ?1 ORDER BY p.created_at ASC"));
  return map_rows_leniently(st, {order_id}, &order_payment_detail_row_to_json);
}

}  // namespace

// For a payment of 5000 with mpPaymentId "a" and a refund row of -5000 with the same id, "a" is in
// the set. A zero amount counts as no refund.
std::set<std::string> refunded_mp_payment_ids(const std::vector<json>& payments) {
  std::set<std::string> ids;
  for (const json& payment : payments) {
    auto amount = exact_integer(payment, "amountCents");
    if (amount && *amount < 0 && is_text(payment, "mpPaymentId"))
      ids.insert(payment["mpPaymentId"].get<std::string>());
  }
  return ids;
}

Result<json> load_order_detail(sql::Connection& conn, const std::string& order_id) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Binding the arena id as well means a comanda of another arena answers NOT_FOUND like a missing
  // one.
  auto row = query_order_detail_row(conn, {order_id, arena_id});
  if (!row) {
    if (row.error().no_rows()) return Error("NOT_FOUND:Comanda não encontrada.");
    return std::move(row).error();
  }
  KV_ASSIGN(json table, load_table_summary(conn, row->table_id));

  KV_ASSIGN(auto all_items, list_order_items(conn, row->id));
  std::vector<json> items;
  // Seeding the three areas puts each of them in the breakdown even with no lines.
  std::map<std::string, std::vector<json>> by_area{{"BAR", {}}, {"COZINHA", {}}, {"QUADRA", {}}};
  for (json& item : all_items) {
    // Cancelled lines leave both the item list and the area sums. A line that is not an object is
    // kept, counted under BAR, and gets no salesArea.
    if (item.is_object() && item.value("kitchenStatus", json()) == "CANCELADO") continue;
    const json destination = item.is_object() ? item.value("destination", json()) : json();
    const std::string area = destination.is_string() ? normalize_destination(destination.get<std::string>())
                                                     : std::string("BAR");
    // The line is copied into its area before being moved into items, so the breakdown sums its
    // own copies.
    by_area[area].push_back(item);
    if (item.is_object()) item["salesArea"] = area;
    items.push_back(std::move(item));
  }
  json breakdown = json::object();
  for (const auto& [area, lines] : by_area) breakdown[area] = sum_active_item_totals(lines);

  KV_ASSIGN(auto payments, load_payment_details(conn, row->id));
  const std::set<std::string> refunded = refunded_mp_payment_ids(payments);
  for (json& payment : payments) {
    // Only refundable Pix payments get a pixRefundStatus; other payments and the refund rows carry
    // none.
    if (!is_refundable_mp_pix(payment)) continue;
    payment["pixRefundStatus"] = refunded.contains(payment["mpPaymentId"].get<std::string>()) ? "REFUNDED" : "APPROVED";
  }

  json detail{{"id", row->id},
              {"code", row->code},
              {"status", row->status},
              {"customerName", row->customer_name},
              {"customerPhone", row->customer_phone},
              {"notes", row->notes},
              {"openedAt", row->opened_at},
              {"closedAt", json_text_or_null(row->closed_at)},
              {"table", std::move(table)},
              {"canRefundPix", current_staff_role(conn) == std::optional<std::string>("DONO")},
              {"totals", order_totals_json(items, payments)},
              {"areaBreakdown", std::move(breakdown)}};
  detail["items"] = std::move(items);
  detail["payments"] = std::move(payments);
  return json{{"order", std::move(detail)}};
}

namespace {

// The remote call that refines the payments' pixRefundStatus: made when an
// "APPROVED" one is listed, the id is a UUID and a remote staff cookie is
// held; none otherwise. Its time limits are the caller's.
std::optional<HttpCall> pix_refund_refinement_call(const SyncState& sync, const std::string& order_id,
                                                   const json& detail) {
  // Only APPROVED payments can change, so a detail whose Pix payments are all REFUNDED makes no
  // call. Requiring a UUID keeps the id appended to the URL as plain UUID text.
  auto payments = detail.find("payments");
  if (payments == detail.end() || !payments->is_array()) return std::nullopt;
  bool has_approved = false;
  for (const json& payment : *payments)
    if (payment.is_object() && payment.value("pixRefundStatus", json()) == "APPROVED") {
      has_approved = true;
      break;
    }
  if (!has_approved || !is_uuid_text(order_id)) return std::nullopt;
  const std::string base = remote_base_url(sync);
  auto cookie = get_remote_staff_cookie(sync, base);
  if (!cookie) return std::nullopt;

  HttpCall call;
  call.method = "GET";
  call.url = base + "/api/orders/" + order_id;
  call.headers = {{"Cookie", *cookie}};
  return call;
}

// Replaces the payments' pixRefundStatus with the remote service's own from
// its reply; false (the detail as it was) when the reply is not a usable one.
bool apply_pix_refund_refinement(const HttpReply& reply, json& detail) {
  // A remote payment with the same id but no pixRefundStatus sets the local one to null. Local
  // payments without a remote match keep theirs.
  if (!reply.success()) return false;
  const json remote = parse_stored_json(reply.body);
  if (!remote.is_object()) return false;
  auto remote_order = remote.find("order");
  if (remote_order == remote.end() || !remote_order->is_object()) return false;
  auto remote_payments = remote_order->find("payments");
  if (remote_payments == remote_order->end() || !remote_payments->is_array()) return false;

  for (json& payment : detail["payments"]) {
    if (!payment.is_object()) continue;
    const json id = payment.value("id", json());
    for (const json& candidate : *remote_payments) {
      if (!candidate.is_object() || candidate.value("id", json()) != id) continue;
      payment["pixRefundStatus"] = candidate.value("pixRefundStatus", json());
      break;
    }
  }
  return true;
}

}  // namespace

Step get_order(const ApiState& state, const HttpRequest& request) {
  const std::string order_id = request.params.at("id");
  json detail;
  // detail is captured by reference so the read's result is still at hand for the refinement after
  // the operation returns.
  HttpResponse local =
      run_read_operation(state, kDetailErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
        KV_ASSIGN(detail, load_order_detail(conn, order_id));
        return HttpResponse::json(200, detail);
      });
  // Only the owner's detail is refined, after the read and without the
  // store, within 2 s of the read's end; past that, with no thread free, or
  // once its asker has ended its side of the connection, the local detail
  // is the answer.
  if (local.status != 200 || !state.sync || detail["order"].value("canRefundPix", false) != true) return local;
  auto call = pix_refund_refinement_call(*state.sync, order_id, detail["order"]);
  if (!call) return local;
  // The deadline is fixed before scheduling. If 500 ms pass waiting for the remote lane, the call
  // gets the remaining 1500 ms.
  const auto deadline = std::chrono::steady_clock::now() + kRefinementTimeout;
  return Step::then(
      Lane::Remote,
      [state, call = std::move(*call), detail = std::move(detail), local, deadline]() mutable -> Step {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the budget is spent before the call starts, the local detail is answered without
        // contacting the remote service.
        if (left <= std::chrono::milliseconds(0)) return local;
        // The remaining time bounds both connecting and the whole exchange.
        call.timeout = left;
        call.connect_timeout = left;
        // The transfer is stopped when the asker has gone, so no remote time is spent on an answer
        // nobody reads.
        call.on_progress = stop_when_gone(state.client_gone);
        auto reply = state.sync->http.send(call);
        if (!reply || !apply_pix_refund_refinement(*reply, detail["order"])) return local;
        return HttpResponse::json(200, detail);
      },
      local)
      .only_if_free()
      .drop_on_close(local);
}

}  // namespace kv
