/*
 * Prints each ticket's items at most once per workspace by claiming them in the store before the
 * runner runs. print_ticket calls claim_ticket_items, which in one locked transaction adds each
 * new item to local_print_items and marks it in local_print_in_progress with this run's id. The
 * runner then runs with no store lock held, and record_print_success or record_print_failure
 * removes those marks and writes the outcome on the station row. release_unfinished_print_claims
 * runs at start-up and frees the claims whose marks were left by runs that have ended.
 */
#include "printing/print_queue.h"

#include <chrono>

#include "printing/print_protocol.h"
#include "printing/print_tables.h"
#include "store/dates.h"
#include "store/program_run.h"
#include "store/unicode_text.h"

namespace kv::printing {

namespace {

// Notes that trim to nothing add no "Obs.:" line to the job.
bool is_blank(std::string_view text) { return trim_text(text).empty(); }

// Whether the station waits after a retryable failure: its retry time is
// later than now (both texts in the stored form compare as times).
Result<bool> station_waits(sql::Connection& conn, const std::string& workspace, Station station,
                           const std::string& now) {
  // A NULL retry_after makes the comparison NULL, which COALESCE turns into 0 (no wait). The texts
  // compare as strings, so both must share one format: a retry_after of "...T12:00:30Z" against a
  // now of "...T12:00:10Z" gives 1.
  auto waits = conn.query_row<bool>(
      "SELECT COALESCE(retry_after > ?3, 0) FROM local_print_stations WHERE workspace = ?1 AND station = ?2",
      {workspace, station_text(station), now}, [](const sql::Row& r) { return r.get<bool>(0); });
  // A station with no row has never failed, so it does not wait. Any other query error is passed
  // on to the caller.
  if (!waits && waits.error().no_rows()) return false;
  return waits;
}

// Deletes the rows of these items from one of the print tables (a name of
// this file's, never outside input).
Status delete_item_rows(sql::Connection& conn, const char* table, const std::string& workspace,
                        const std::vector<std::string>& item_ids) {
  // The statement is prepared once and run for each id. An id with no row deletes nothing and is
  // not an error.
  KV_ASSIGN(auto remove,
            conn.prepare(std::string("DELETE FROM ") + table + " WHERE workspace = ?1 AND item_id = ?2"));
  for (const auto& id : item_ids) KV_TRY(remove.execute({workspace, id}));
  return {};
}

// The jobs of these claimed items have ended: their outcome is being
// recorded in the same transaction.
Status finish_jobs(sql::Connection& conn, const std::string& workspace, const std::vector<std::string>& item_ids) {
  return delete_item_rows(conn, "local_print_in_progress", workspace, item_ids);
}

// The item is printed by a station enabled at `enabled`: both times read and
// the item was not ordered before it.
bool ordered_since(const TicketItem& item, const TimePoint& enabled) {
  // An item whose created_at does not parse gives false, so it is never claimed. For example, a
  // station enabled at 12:00 skips an item created at 11:59.
  auto created = parse_rfc3339(item.created_at);
  return created && *created >= enabled;
}

}  // namespace

Result<std::optional<PrintJob>> claim_ticket_items(const LocalDb& db, const std::string& workspace,
                                                   const Ticket& ticket) {
  using Claim = std::optional<PrintJob>;
  // All claim steps run inside db.with, so they run under the store lock.
  return db.with([&](sql::Connection& conn) -> Result<Claim> {
    // A store that has never printed gets its tables here, before the station row is read.
    KV_TRY(ensure_print_tables(conn));
    KV_ASSIGN(auto station, read_print_station(conn, workspace, ticket.station));
    // An off station returns before any transaction is begun or any item is claimed.
    if (!station.enabled_since) return Claim();
    KV_ASSIGN(bool waiting, station_waits(conn, workspace, ticket.station, now_rfc3339()));
    if (waiting) return Claim();
    // If enabled_since does not parse, every item is skipped below, so the transaction commits no
    // claims.
    auto enabled = parse_rfc3339(*station.enabled_since);

    // The claim row and its in-progress mark are written in one transaction. A failing step
    // returns before the commit is reached.
    KV_ASSIGN(auto tx, sql::Transaction::begin(conn));
    KV_ASSIGN(auto insert, conn.prepare("INSERT OR IGNORE INTO local_print_items (workspace, item_id, attempted_at) "
                                        "VALUES (?1, ?2, ?3)"));
    KV_ASSIGN(auto under_way, conn.prepare("INSERT OR REPLACE INTO local_print_in_progress (workspace, item_id, "
                                           "started_at, run_id) VALUES (?1, ?2, ?3, ?4)"));
    const std::string run = program_run_id();
    // An empty run id is stored as NULL. Release treats such a claim as naming no run.
    const std::optional<std::string> run_id = run.empty() ? std::nullopt : std::optional<std::string>(run);
    PrintJob job;
    job.printer = station.printer;
    // The reference is always the first line, and print_ticket uses it to name the ticket in a
    // failure text.
    job.lines.push_back(ticket.reference);
    for (const auto& item : ticket.items) {
      if (!enabled || !ordered_since(item, *enabled)) continue;
      const std::string claimed_at = now_rfc3339();
      // INSERT OR IGNORE changes 0 rows when (workspace, item_id) is already present. If the same
      // ticket is sent twice, the second send gets 0 here for every item.
      KV_ASSIGN(auto inserted, insert.execute({workspace, item.id, claimed_at}));
      if (inserted == 0) continue;  // claimed before
      // OR REPLACE overwrites an in-progress row left for the same item.
      KV_TRY(under_way.execute({workspace, item.id, claimed_at, run_id}));
      job.item_ids.push_back(item.id);
      // For example, quantity 2 and description "Suco" give the line "2x Suco".
      job.lines.push_back(std::to_string(item.quantity) + "x " + item.description);
      if (!is_blank(item.notes)) job.lines.push_back("Obs.: " + item.notes);
    }
    KV_TRY(tx.commit());
    // The transaction commits even when nothing was claimed. Returning nullopt then makes
    // print_ticket skip the runner.
    if (job.item_ids.empty()) return Claim();
    return Claim(std::move(job));
  });
}

Status record_print_success(const LocalDb& db, const std::string& workspace, Station station,
                            const std::vector<std::string>& item_ids) {
  // On success the claims stay in local_print_items, so these items are never claimed again. Only
  // their in-progress marks go.
  return db.with([&](sql::Connection& conn) -> Status {
    KV_ASSIGN(auto tx, sql::Transaction::begin(conn));
    KV_TRY(finish_jobs(conn, workspace, item_ids));
    // The station row is only written when a retry wait is set. Zero changed rows is not an error.
    auto changed = conn.execute(
        "UPDATE local_print_stations SET last_error = NULL, retry_after = NULL "
        "WHERE workspace = ?1 AND station = ?2 AND retry_after IS NOT NULL",
        {workspace, station_text(station)});
    if (!changed) return changed.error();
    return tx.commit();
  });
}

Status record_print_failure(const LocalDb& db, const std::string& workspace, Station station,
                            const std::vector<std::string>& item_ids, bool retryable, const std::string& text,
                            const std::optional<std::string>& retry_after) {
  // A retryable failure also deletes the claims, so the next send claims and prints these items
  // again. A non-retryable failure keeps them, so items that may have printed are never sent
  // twice.
  return db.with([&](sql::Connection& conn) -> Status {
    KV_ASSIGN(auto tx, sql::Transaction::begin(conn));
    KV_TRY(finish_jobs(conn, workspace, item_ids));
    if (retryable) KV_TRY(delete_item_rows(conn, "local_print_items", workspace, item_ids));
    // A nullopt retry_after stores NULL, which ends any earlier wait. If the station has no row,
    // nothing is updated.
    auto changed = conn.execute(
        "UPDATE local_print_stations SET last_error = ?3, retry_after = ?4 WHERE workspace = ?1 AND station = ?2",
        {workspace, station_text(station), text, retry_after});
    if (!changed) return changed.error();
    return tx.commit();
  });
}

Result<std::int64_t> release_unfinished_print_claims(const LocalDb& db, bool running_instance) {
  using Run = std::optional<std::string>;  // none: a claim that names no run
  // The first store step only reads the distinct run ids. The second, below, deletes rows, and
  // between them no store lock is held.
  KV_ASSIGN(std::vector<Run> runs, db.with([](sql::Connection& conn) -> Result<std::vector<Run>> {
    // A store in which nothing was ever claimed has no print tables.
    KV_ASSIGN(bool tracked, conn.query_row<bool>("SELECT COUNT(*) > 0 FROM sqlite_master "
                                                 "WHERE type = 'table' AND name = 'local_print_in_progress'",
                                                 {}, [](const sql::Row& r) { return r.get<bool>(0); }));
    // Returning early here means that checking for claims never creates the tables.
    if (!tracked) return std::vector<Run>();
    // An older store may lack run_id, and the SELECT below would fail on it.
    KV_TRY(ensure_print_run_column(conn));
    return conn.query_map<Run>("SELECT DISTINCT run_id FROM local_print_in_progress", {},
                               [](const sql::Row& r) { return r.get<Run>(0); });
  }));

  // Whether a run has ended is asked of its lock, outside the store lock.
  // A run that cannot be told about is taken as going on.
  std::vector<Run> ended;
  for (const Run& run : runs) {
    // NULL runs are released only when running_instance is true. Otherwise their claims stay.
    if (!run) {
      if (running_instance) ended.push_back(run);
      continue;
    }
    auto gone = program_run_ended(db.data_dir(), *run);
    // A run whose check fails or answers false is kept, as going on.
    if (gone && *gone) ended.push_back(run);
  }
  forget_ended_program_runs(db.data_dir());
  // When no run has ended, the store is not opened a second time.
  if (ended.empty()) return std::int64_t{0};

  return db.with([&](sql::Connection& conn) -> Result<std::int64_t> {
    KV_ASSIGN(auto tx, sql::Transaction::begin(conn));
    KV_ASSIGN(auto release, conn.prepare("DELETE FROM local_print_items WHERE (workspace, item_id) IN "
                                         "(SELECT workspace, item_id FROM local_print_in_progress WHERE run_id IS ?1)"));
    KV_ASSIGN(auto forget, conn.prepare("DELETE FROM local_print_in_progress WHERE run_id IS ?1"));
    std::int64_t released = 0;
    for (const Run& run : ended) {
      // n counts only the deleted local_print_items rows. An in-progress mark with no claim row
      // adds nothing.
      KV_ASSIGN(std::int64_t n, release.execute({run}));
      released += n;
      KV_TRY(forget.execute({run}));
    }
    KV_TRY(tx.commit());
    return released;
  });
}

// The runner is called between two separate db.with calls, so it never runs while the store lock
// is held.
Status print_ticket(const LocalDb& db, const PrintRunner& runner, const std::string& workspace,
                    const Ticket& ticket) {
  KV_ASSIGN(auto job, claim_ticket_items(db, workspace, ticket));
  if (!job) return {};
  PrintOutcome outcome = runner(print_request(job->printer, ticket.station, job->lines));
  if (outcome.ok()) return record_print_success(db, workspace, ticket.station, job->item_ids);

  std::string text = "Falha ao enviar " + job->lines.front() + ": " + outcome.failure.message;
  std::optional<std::string> retry_after;
  // With kRetryWaitSeconds of 30, a failure at 12:00:00 waits until 12:00:30. A non-retryable
  // failure leaves retry_after empty, which clears the wait.
  if (outcome.failure.retryable) retry_after = format_timestamp(now() + std::chrono::seconds(kRetryWaitSeconds));
  return record_print_failure(db, workspace, ticket.station, job->item_ids, outcome.failure.retryable, text,
                              retry_after);
}

Status print_ticket_batch(const LocalDb& db, const PrintRunner& runner, const std::string& workspace,
                          const std::vector<Ticket>& tickets) {
  // Print failures come back as an OK status, so only a store error stops the loop. Tickets
  // already handled stay recorded.
  for (const auto& ticket : tickets) KV_TRY(print_ticket(db, runner, workspace, ticket));
  return {};
}

}  // namespace kv::printing
