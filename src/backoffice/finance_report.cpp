#include "backoffice/finance_report.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "backoffice/report_aggregates.h"
#include "backoffice/request_params.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/json_text_writer.h"
#include "store/labels.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/row_reader.h"
#include "store/vocabularies.h"

namespace kv {

namespace {

constexpr const char* kBadPeriodText = "Selecione um período válido de até 366 dias.";

// The period's payments, newest first (their created_at index gives them in
// order); their comandas come from the comanda reads below.
constexpr std::string_view kPaymentsSql =
    "SELECT id, order_id, method, amount_cents, payer_name, notes, created_at FROM payments "
    "WHERE created_at >= ?2 AND created_at < ?3 ORDER BY created_at DESC";
// Every line of the comandas of the arena closed in the period, each
// comanda's lines together and in line-list order: what the comandas hold
// (for their payments) and what they sold (the aggregates), in one read.
constexpr std::string_view kClosedComandaLinesSql =
    "SELECT o.id, o.code, o.table_id, i.destination, i.kitchen_status, i.quantity, i.total_cents, i.description, "
    "i.product_id, i.unit_cost_cents FROM orders o JOIN order_items i ON i.order_id = o.id "
    "WHERE o.arena_id = ?1 AND o.status = 'FECHADA' AND o.closed_at >= ?2 AND o.closed_at < ?3 "
    "ORDER BY o.closed_at, o.rowid, i.created_at, i.rowid";
// A paid comanda of the arena that was not closed in the period, and its
// lines in line-list order.
constexpr std::string_view kComandaSql = "SELECT code, table_id FROM orders WHERE id = ?1 AND arena_id = ?2";
constexpr std::string_view kComandaLinesSql =
    "SELECT destination, kitchen_status, quantity, total_cents FROM order_items WHERE order_id = ?1 "
    "ORDER BY created_at, rowid";
// The tables' labels (a handful of rows).
constexpr std::string_view kTableLabelsSql = "SELECT id, label FROM tables_map";
constexpr std::string_view kBookingsSql =
    "SELECT b.id, b.date, b.start_hour, b.duration_hours, b.paid, b.payment_method, b.price_cents, "
    "b.reservation_code, b.customer_name, b.customer_phone, b.created_at, c.name FROM bookings b "
    "JOIN courts c ON c.id = b.court_id WHERE b.arena_id = ?1 AND b.date >= ?2 AND b.date <= ?3 "
    "AND b.order_id IS NULL AND b.status != 'CANCELADO' ORDER BY b.date DESC, b.start_hour DESC";
constexpr std::string_view kEntriesSql =
    "SELECT id, date, kind, description, method, amount_cents, created_at FROM financial_entries "
    "WHERE arena_id = ?1 AND date >= ?2 AND date <= ?3 AND voided_at IS NULL "
    "ORDER BY date DESC, created_at DESC";
constexpr std::string_view kOpenOrdersSql =
    "SELECT o.id, o.code, o.opened_at, o.customer_name, t.label FROM orders o "
    "LEFT JOIN tables_map t ON t.id = o.table_id WHERE o.arena_id = ?1 AND o.status = 'ABERTA' "
    "AND o.opened_at >= ?2 AND o.opened_at < ?3 ORDER BY o.opened_at ASC";
constexpr std::string_view kRegistersSql =
    "SELECT id, opened_at, closed_at, opening_cents, closing_cents, status FROM cash_registers "
    "WHERE arena_id = ?1 AND ((opened_at >= ?2 AND opened_at < ?3) OR (closed_at >= ?2 AND closed_at < ?3)) "
    "ORDER BY opened_at DESC";

// Runs the statement and hands every row to `visit`; a statement that cannot
// be prepared or run, or a visitor's error, is the error.
Status each_row(sql::Connection& conn, std::string_view sql, const std::vector<sql::Param>& params,
                const std::function<Status(const sql::Row&)>& visit) {
  KV_ASSIGN(auto st, conn.prepare(sql));
  return st.for_each(params, visit);
}

template <class T>
std::optional<T> column(const sql::Row& row, int index) {
  auto value = row.get<T>(index);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

std::string comanda_label(int64_t code) { return "Comanda #" + std::to_string(code); }

std::string join_non_empty(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

// local_date_of for the payments' times, which come newest first: the local
// day found last is tried first, by comparing a stored UTC time with that
// day's UTC bounds as text (which needs the stored form, milliseconds and
// "Z"; any other text is converted on its own).
class PaymentDates {
 public:
  const std::string& of(std::string_view utc) {
    const bool stored_form = utc.size() == 24 && utc[10] == 'T' && utc[19] == '.' && utc.back() == 'Z';
    if (!stored_form) {
      other_ = local_date_of(utc);
      return other_;
    }
    if (!date_.empty() && utc >= start_ && utc < end_) return date_;
    date_ = local_date_of(utc);
    start_ = local_day_start_utc(date_);
    end_ = local_day_start_utc(add_days_to_date(date_, 1));
    return date_;
  }

 private:
  std::string date_, start_, end_, other_;
};

// The sales area of a line's destination; the few destinations a store
// uses are normalised once each.
class SalesAreas {
 public:
  std::string_view of(std::string_view destination) {
    for (const auto& [text, area] : seen_)
      if (text == destination) return area;
    const std::string normalised = normalize_destination(destination);
    const std::string_view area = normalised == area::kQuadra    ? area::kQuadra
                                  : normalised == area::kCozinha ? area::kCozinha
                                                                 : area::kBar;
    if (seen_.size() < kKept) seen_.emplace_back(std::string(destination), area);
    return area;
  }

 private:
  static constexpr std::size_t kKept = 64;
  std::vector<std::pair<std::string, std::string_view>> seen_;
};

// payment_channel_of, once per distinct notes and method.
class PaymentChannels {
 public:
  const PaymentChannelInfo& of(std::string_view notes, std::string_view method) {
    key_ = std::to_string(method.size());
    key_ += ':';
    key_ += method;
    key_ += notes;
    auto found = seen_.find(key_);
    if (found != seen_.end()) return found->second;
    return seen_.emplace(key_, payment_channel_of(notes, method)).first->second;
  }

 private:
  std::unordered_map<std::string, PaymentChannelInfo> seen_;
  std::string key_;
};

// Text keys looked up by a view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// What a payment shows of its comanda: the distinct sales areas of its lines
// that are not cancelled, in order of first appearance, and their summed
// quantities.
struct ComandaLines {
  std::array<std::string_view, 3> areas;
  std::size_t area_count = 0;
  int64_t items_count = 0;

  void add(std::string_view area, int64_t quantity) {
    if (std::find(areas.begin(), areas.begin() + area_count, area) == areas.begin() + area_count &&
        area_count < areas.size())
      areas[area_count++] = area;
    items_count = saturating_add(items_count, quantity);
  }
};

// A line's columns as the comanda's line list reads them (destination,
// kitchen status, quantity, total, from `first` on); each is none when it is
// not of the expected type.
struct ListedLine {
  std::optional<std::string_view> destination, status;
  std::optional<int64_t> quantity, total;

  ListedLine(const sql::Row& row, int first)
      : destination(column<std::string_view>(row, first)),
        status(column<std::string_view>(row, first + 1)),
        quantity(column<int64_t>(row, first + 2)),
        total(column<int64_t>(row, first + 3)) {}

  // Added to what the comanda holds unless cancelled; a line of unexpected
  // types is left out, as the line list leaves it out.
  void add_to(ComandaLines& lines, SalesAreas& areas) const {
    if (!destination || !status || !quantity || !total || *status == kitchen_status::kCancelado) return;
    lines.add(areas.of(*destination), *quantity);
  }
};

// A comanda as its payments show it: its code, its table's label and what it
// holds. A comanda of another arena, or whose code or table label cannot be
// read, lists none of its payments.
struct Comanda {
  bool listed = false;
  int64_t code = 0;
  std::optional<std::string> table_label;
  ComandaLines lines;
};

// The label of each table by id; none for a table without one; a label of
// unexpected type makes its comandas unreadable.
class TableLabels {
 public:
  static Result<TableLabels> read(sql::Connection& conn) {
    TableLabels out;
    KV_TRY(each_row(conn, kTableLabelsSql, {}, [&](const sql::Row& row) -> Status {
      auto id = column<std::string_view>(row, 0);
      if (!id) return {};
      out.labels_.emplace(std::string(*id), column<std::optional<std::string>>(row, 1));
      return {};
    }));
    return out;
  }

  // Fills the comanda's table label from its table id; false when the label
  // cannot be read.
  bool label(const std::optional<std::string_view>& table_id, Comanda& comanda) const {
    comanda.table_label.reset();
    if (!table_id) return true;
    auto found = labels_.find(*table_id);
    if (found == labels_.end()) return true;
    if (!found->second) return false;
    comanda.table_label = *found->second;
    return true;
  }

 private:
  // id -> the label (none when it has none), or none when unreadable
  std::unordered_map<std::string, std::optional<std::optional<std::string>>, TextHash, std::equal_to<>> labels_;
};

// The report's movements as JSON texts, with what their ordering and the
// payment breakdown read: each movement is written once, and the texts are
// then put in movement order.
//
// A month's movements run to megabytes. Their working memory is kept by each
// thread from one report to the next: growing buffers that large afresh for
// every report costs more in mapping new memory than in writing the texts.
class Movements {
 public:
  // Where a movement comes from, in the order the report produces them.
  enum class Source { ComandaPayment, Booking, Entry };

  Movements() : buffers_(thread_buffers()), writer_(buffers_.texts) {
    buffers_.texts.clear();
    buffers_.keys.clear();
    buffers_.entries.clear();
  }
  Movements(const Movements&) = delete;
  Movements& operator=(const Movements&) = delete;
  ~Movements() {
    // A thread keeps no more than a few busy months' worth.
    constexpr std::size_t kKept = 64u << 20;
    if (buffers_.texts.capacity() + buffers_.keys.capacity() > kKept) buffers_ = Buffers();
  }

  // Starts a movement of that source, date and creation time: its members
  // follow on the writer, then end().
  JsonTextWriter& begin(Source source, std::string_view date, std::string_view created_at) {
    Entry e;
    e.source = source;
    e.text_at = buffers_.texts.size();
    e.date_at = buffers_.keys.size();
    e.date_size = date.size();
    buffers_.keys.append(date);
    e.created_size = created_at.size();
    buffers_.keys.append(created_at);
    buffers_.entries.push_back(e);
    writer_.restart();
    writer_.begin_object();
    return writer_;
  }
  // Ends the movement begun last; a receipt names its method, channel and
  // amount for the payment breakdown.
  void end(bool receipt, std::string_view method, std::string_view channel, int64_t amount) {
    writer_.end_object();
    Entry& e = buffers_.entries.back();
    e.text_size = buffers_.texts.size() - e.text_at;
    e.receipt = receipt;
    if (receipt) {
      e.method_at = buffers_.keys.size();
      e.method_size = method.size();
      buffers_.keys.append(method);
      e.channel = channel;
      e.amount = amount;
    }
  }

  // Movement order: date, then createdAt, both newest first as byte-wise
  // text; equal ones keep the order in which the report produces them
  // (comanda payments, bookings, entries, each in the order read).
  void sort() {
    std::stable_sort(buffers_.entries.begin(), buffers_.entries.end(), [this](const Entry& a, const Entry& b) {
      const std::string_view date_a = date(a), date_b = date(b);
      if (date_a != date_b) return date_a > date_b;
      const std::string_view created_a = created_at(a), created_b = created_at(b);
      if (created_a != created_b) return created_a > created_b;
      return a.source < b.source;
    });
  }

  void add_receipts_to(PaymentBreakdown& breakdown) const {
    for (const Entry& e : buffers_.entries)
      if (e.receipt) breakdown.add(key_text(e.method_at, e.method_size), e.channel, e.amount);
  }

  // The size of the list's JSON text.
  std::size_t list_size() const { return buffers_.texts.size() + buffers_.entries.size() + 2; }

  void write(JsonTextWriter& out) const {
    out.begin_array();
    for (const Entry& e : buffers_.entries) out.raw(std::string_view(buffers_.texts).substr(e.text_at, e.text_size));
    out.end_array();
  }

 private:
  struct Entry {
    Source source = Source::ComandaPayment;
    std::size_t text_at = 0, text_size = 0;
    std::size_t date_at = 0, date_size = 0, created_size = 0;
    std::size_t method_at = 0, method_size = 0;
    bool receipt = false;
    std::string_view channel;  // one of the channel constants
    int64_t amount = 0;
  };
  struct Buffers {
    std::string texts, keys;
    std::vector<Entry> entries;
  };
  static Buffers& thread_buffers() {
    thread_local Buffers buffers;
    return buffers;
  }

  std::string_view key_text(std::size_t at, std::size_t size) const {
    return std::string_view(buffers_.keys).substr(at, size);
  }
  std::string_view date(const Entry& e) const { return key_text(e.date_at, e.date_size); }
  std::string_view created_at(const Entry& e) const { return key_text(e.date_at + e.date_size, e.created_size); }

  Buffers& buffers_;
  JsonTextWriter writer_;
};

// A movement's channel as one of the constants (they outlive the texts).
std::string_view channel_constant(std::string_view channel) {
  if (channel == payment_channel::kMpCheckout) return payment_channel::kMpCheckout;
  if (channel == payment_channel::kMpPixQr) return payment_channel::kMpPixQr;
  return payment_channel::kManual;
}

// An OpenTotals member: {count, cents, items}.
class OpenItems {
 public:
  OpenItems() : writer_(items_) {}

  void add(std::string_view id, std::string_view date, std::string_view description, std::string_view reference,
           int64_t amount) {
    writer_.begin_object();
    writer_.member("amountCents", amount);
    writer_.member("date", date);
    writer_.member("description", description);
    writer_.member("id", id);
    writer_.member("reference", reference);
    writer_.end_object();
    count_ += 1;
    cents_ = saturating_add(cents_, amount);
  }

  std::size_t text_size() const { return items_.size() + 64; }

  void write(JsonTextWriter& out) const {
    out.begin_object();
    out.member("cents", cents_);
    out.member("count", count_);
    out.key("items");
    out.begin_array();
    if (!items_.empty()) out.raw(items_);
    out.end_array();
    out.end_object();
  }

 private:
  std::string items_;
  JsonTextWriter writer_;
  int64_t count_ = 0, cents_ = 0;
};

}  // namespace

Result<std::string> write_finance_report(sql::Connection& conn, const ReportPeriod& period) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::vector<sql::Param> utc_range{arena_id, period.start_utc, period.end_utc};
  const std::vector<sql::Param> date_range{arena_id, period.start_date, period.end_date};
  SalesAreas areas;

  // Bookings without a comanda: the paid ones are receipts (and court
  // items of the aggregates), the unpaid ones are open.
  Movements movements;
  OpenItems open_bookings;
  int64_t paid_booking_cents = 0, paid_booking_count = 0;
  KV_TRY(each_row(conn, kBookingsSql, date_range, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string_view, std::string_view, int64_t, int64_t, int64_t, std::string_view,
                             int64_t, std::string_view, std::string_view, std::string_view, std::string_view,
                             std::string_view>(row);
    if (!cols) return {};
    const auto& [id, date, start_hour, duration, paid, method, price, code, customer, phone, created_at, court] =
        *cols;
    const std::string reference = join_non_empty({code, customer});
    if (paid == 0) {
      open_bookings.add(id, date, court, reference, price);
      return {};
    }
    paid_booking_cents = saturating_add(paid_booking_cents, price);
    paid_booking_count += 1;
    const std::string_view channel = method == "PIX_ONLINE"      ? payment_channel::kMpPixQr
                                     : method == "CARTAO_ONLINE" ? payment_channel::kMpCheckout
                                                                 : payment_channel::kManual;
    JsonTextWriter& m = movements.begin(Movements::Source::Booking, date, created_at);
    m.member("amountCents", price);
    m.key("areas");
    m.begin_array();
    m.string(area::kQuadra);
    m.end_array();
    m.key("bookingDetail");
    m.begin_object();
    m.member("courtName", court);
    m.member("customerName", customer);
    m.member("customerPhone", phone);
    m.member("date", date);
    m.member("durationHours", duration);
    m.member_or_null("reservationCode", code.empty() ? std::nullopt : std::optional<std::string_view>(code));
    m.member("startHour", start_hour);
    m.end_object();
    m.member("createdAt", created_at);
    m.member("date", date);
    m.member("description", court);
    m.member("id", id);
    m.member("itemsCount", int64_t{1});
    m.member("kind", "RECEITA");
    m.member("method", method);
    m.member_or_null("mpPaymentId", std::optional<std::string_view>());
    m.member("paymentChannel", channel);
    m.member("reference", reference);
    m.member("source", "RESERVA");
    movements.end(true, method, channel, price);
    return {};
  }));

  // The comandas closed in the period: what each holds, and what they sold.
  ClosedItemAggregates aggregates(paid_booking_cents, paid_booking_count);
  KV_ASSIGN(const TableLabels tables, TableLabels::read(conn));
  std::unordered_map<std::string, Comanda, TextHash, std::equal_to<>> comandas;
  {
    std::string current_id;
    Comanda* current = nullptr;
    KV_TRY(each_row(conn, kClosedComandaLinesSql, utc_range, [&](const sql::Row& row) -> Status {
      const ListedLine line(row, 3);
      if (auto id = column<std::string_view>(row, 0)) {
        if (!current || *id != current_id) {
          current_id.assign(*id);
          current = &comandas[current_id];
          const auto code = column<int64_t>(row, 1);
          const auto table_id = column<std::optional<std::string_view>>(row, 2);
          current->code = code.value_or(0);
          current->listed = code && tables.label(table_id.value_or(std::nullopt), *current);
        }
        line.add_to(current->lines, areas);
      }
      // Sold: neither cancelled nor waiting for approval (a line without a
      // kitchen status is neither).
      auto status_type = row.type(4);
      if (!status_type || *status_type == sql::Type::Null) return {};
      if (line.status &&
          (*line.status == kitchen_status::kCancelado || *line.status == kitchen_status::kAguardandoAprovacao))
        return {};
      auto description = column<std::string_view>(row, 7);
      auto product_id = column<std::optional<std::string_view>>(row, 8);
      auto unit_cost = column<std::optional<int64_t>>(row, 9);
      if (!line.destination || !line.quantity || !line.total || !description || !product_id || !unit_cost)
        return {};
      aggregates.add(areas.of(*line.destination), *description, product_id->has_value(), *line.quantity,
                     *line.total, *unit_cost);
      return {};
    }));
  }

  // A paid comanda not closed in the period, read on its own (once).
  KV_ASSIGN(auto comanda_of_one, conn.prepare(kComandaSql));
  KV_ASSIGN(auto lines_of_one, conn.prepare(kComandaLinesSql));
  auto read_comanda = [&](std::string_view order_id, Comanda& comanda) -> Status {
    return comanda_of_one.for_each({order_id, arena_id}, [&](const sql::Row& row) -> Status {
      const auto code = column<int64_t>(row, 0);
      const auto table_id = column<std::optional<std::string_view>>(row, 1);
      comanda.code = code.value_or(0);
      comanda.listed = code && tables.label(table_id.value_or(std::nullopt), comanda);
      if (!comanda.listed) return {};
      return lines_of_one.for_each({order_id}, [&](const sql::Row& line) -> Status {
        ListedLine(line, 0).add_to(comanda.lines, areas);
        return {};
      });
    });
  };

  // Comanda payments, with what their comandas hold (each comanda read once,
  // however many of its payments the period has).
  PaymentDates dates;
  PaymentChannels channels;
  KV_TRY(each_row(conn, kPaymentsSql, utc_range, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string_view, std::string_view, std::string_view, int64_t, std::string_view,
                             std::string_view, std::string_view>(row);
    if (!cols) return {};
    const auto& [id, order_id, method, amount, payer, notes, created_at] = *cols;
    auto found = comandas.find(order_id);
    if (found == comandas.end()) {
      found = comandas.emplace(std::string(order_id), Comanda()).first;
      KV_TRY(read_comanda(order_id, found->second));
    }
    const Comanda& comanda = found->second;
    if (!comanda.listed) return {};
    const ComandaLines& lines = comanda.lines;
    const int64_t code = comanda.code;
    const std::optional<std::string>& table_label = comanda.table_label;
    const PaymentChannelInfo& channel = channels.of(notes, method);
    const std::string label = comanda_label(code);

    JsonTextWriter& m = movements.begin(Movements::Source::ComandaPayment, dates.of(created_at), created_at);
    m.member("amountCents", amount);
    m.key("areas");
    m.begin_array();
    for (std::size_t i = 0; i < lines.area_count; ++i) m.string(lines.areas[i]);
    m.end_array();
    m.member("createdAt", created_at);
    m.member("date", dates.of(created_at));
    m.member("description", table_label ? std::string_view(*table_label) : std::string_view(label));
    m.member("id", id);
    m.member("itemsCount", lines.items_count);
    m.member("kind", "RECEITA");
    m.member("method", method);
    m.member_or_null("mpPaymentId", channel.payment_id ? std::optional<std::string_view>(*channel.payment_id)
                                                       : std::nullopt);
    m.member("orderCode", code);
    m.member("orderId", order_id);
    m.member("paymentChannel", channel.channel);
    m.member("reference", payer.empty() ? std::string_view(label) : payer);
    m.member("source", "COMANDA");
    movements.end(true, method, channel_constant(channel.channel), amount);
    return {};
  }));

  // Manual entries.
  KV_TRY(each_row(conn, kEntriesSql, date_range, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string_view, std::string_view, std::string_view, std::string_view,
                             std::string_view, int64_t, std::string_view>(row);
    if (!cols) return {};
    const auto& [id, date, kind, description, method, amount, created_at] = *cols;
    const bool expense = kind == "DESPESA";
    JsonTextWriter& m = movements.begin(Movements::Source::Entry, date, created_at);
    m.member("amountCents", amount);
    m.key("areas");
    m.begin_array();
    m.end_array();
    m.member("createdAt", created_at);
    m.member("date", date);
    m.member("description", description);
    m.member("id", id);
    m.member("kind", expense ? "DESPESA" : "RECEITA");
    m.member("method", method);
    m.member_or_null("mpPaymentId", std::optional<std::string_view>());
    m.member("paymentChannel", payment_channel::kManual);
    m.member("reference", "");
    m.member("source", "MANUAL");
    movements.end(!expense, method, payment_channel::kManual, amount);
    return {};
  }));

  movements.sort();
  PaymentBreakdown breakdown;
  movements.add_receipts_to(breakdown);

  // Comandas opened in the period that still owe something.
  OpenItems open_orders;
  KV_TRY(each_row(conn, kOpenOrdersSql, utc_range, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string, int64_t, std::string, std::string, std::optional<std::string>>(row);
    if (!cols) return {};
    const auto& [id, code, opened_at, customer, table_label] = *cols;
    KV_ASSIGN(auto items, list_order_items(conn, id));
    KV_ASSIGN(auto payments, list_order_payments(conn, id));
    const int64_t remaining = order_totals(items, payments).remaining_cents;
    if (remaining <= 0) return {};
    open_orders.add(id, local_date_of(opened_at), table_label ? *table_label : comanda_label(code),
                    join_non_empty({table_label ? comanda_label(code) : std::string(), customer}), remaining);
    return {};
  }));

  // Shifts opened or closed in the period.
  std::string registers;
  {
    JsonTextWriter r(registers);
    r.begin_array();
    KV_TRY(each_row(conn, kRegistersSql, utc_range, [&](const sql::Row& row) -> Status {
      auto cols = read_columns<std::string_view, std::string_view, std::optional<std::string_view>, int64_t,
                               std::optional<int64_t>, std::string_view>(row);
      if (!cols) return {};
      const auto& [id, opened_at, closed_at, opening, closing, status] = *cols;
      r.begin_object();
      r.member_or_null("closedAt", closed_at);
      r.member_or_null("closingCents", closing);
      r.member("id", id);
      r.member("openedAt", opened_at);
      r.member("openingCents", opening);
      r.member("status", status);
      r.end_object();
      return {};
    }));
    r.end_array();
  }

  // The reply, its members in name order, written into memory of its size
  // (the aggregates' few rows fit in the margin).
  std::string body;
  body.reserve(movements.list_size() + open_bookings.text_size() + open_orders.text_size() + registers.size() +
               8 * 1024);
  JsonTextWriter out(body);
  out.begin_object();
  out.key("grossSales");
  aggregates.write_gross_sales(out);
  out.key("grossSalesByArea");
  aggregates.write_gross_sales_by_area(out);
  out.key("movements");
  movements.write(out);
  out.key("openBookings");
  open_bookings.write(out);
  out.key("openOrders");
  open_orders.write(out);
  out.key("paymentBreakdown");
  breakdown.write(out);
  out.key("registers");
  out.raw(registers);
  out.key("salesByArea");
  aggregates.write_sales_by_area(out);
  out.key("topProducts");
  aggregates.write_top_products(out);
  out.end_object();
  return body;
}

HttpResponse get_finance(const ApiState& state, const HttpRequest& request) {
  const auto period = finance_report_period(query_param(request, "start"), query_param(request, "end"));
  if (!period) return api_error_str(400, kBadPeriodText);
  return run_read_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(std::string report, write_finance_report(conn, *period));
    HttpResponse answer;
    answer.status = 200;
    answer.body = std::move(report);
    return answer;
  });
}

}  // namespace kv
