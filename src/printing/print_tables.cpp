/*
 * Keeps the print tables in the local database and reads and writes station settings.
 * ensure_print_tables creates all three tables and then calls ensure_print_run_column, so stores
 * created before run_id existed get the column. read_print_station expects a connection that is
 * already locked. save_print_station takes the lock itself and creates the tables before writing.
 */
#include "printing/print_tables.h"

#include "store/dates.h"

namespace kv::printing {

Status ensure_print_tables(sql::Connection& conn) {
  // Every statement uses IF NOT EXISTS, so running this on every call is harmless.
  KV_TRY(conn.execute_batch(
      "CREATE TABLE IF NOT EXISTS local_print_stations ("
      " workspace TEXT NOT NULL,"
      " station TEXT NOT NULL,"
      " printer TEXT NOT NULL,"
      " enabled_since TEXT,"
      " last_error TEXT,"
      " retry_after TEXT,"
      " PRIMARY KEY (workspace, station));"
      "CREATE TABLE IF NOT EXISTS local_print_items ("
      " workspace TEXT NOT NULL,"
      " item_id TEXT NOT NULL,"
      " attempted_at TEXT NOT NULL,"
      " PRIMARY KEY (workspace, item_id));"
      "CREATE TABLE IF NOT EXISTS local_print_in_progress ("
      " workspace TEXT NOT NULL,"
      " item_id TEXT NOT NULL,"
      " started_at TEXT NOT NULL,"
      " run_id TEXT,"
      " PRIMARY KEY (workspace, item_id));"));
  // This is still needed after CREATE IF NOT EXISTS, because an existing older table is left
  // without run_id.
  return ensure_print_run_column(conn);
}

Status ensure_print_run_column(sql::Connection& conn) {
  KV_ASSIGN(bool recorded, conn.query_row<bool>("SELECT COUNT(*) > 0 FROM pragma_table_info('local_print_in_progress') "
                                                "WHERE name = 'run_id'",
                                                {}, [](const sql::Row& r) { return r.get<bool>(0); }));
  if (recorded) return {};
  auto added = conn.execute("ALTER TABLE local_print_in_progress ADD COLUMN run_id TEXT");
  if (!added) return added.error();
  return {};
}

Result<StationSettings> read_print_station(sql::Connection& conn, const std::string& workspace, Station station) {
  StationSettings out;
  out.station = station;
  auto row = conn.query_row<StationSettings>(
      "SELECT printer, enabled_since, last_error FROM local_print_stations WHERE workspace = ?1 AND station = ?2",
      {workspace, station_text(station)}, [station](const sql::Row& r) -> Result<StationSettings> {
        StationSettings s;
        s.station = station;
        KV_ASSIGN(s.printer, r.get<std::string>(0));
        KV_ASSIGN(s.enabled_since, r.get<std::optional<std::string>>(1));
        KV_ASSIGN(s.last_error, r.get<std::optional<std::string>>(2));
        return s;
      });
  // A station never saved reads as off with an empty printer, not as an error.
  if (!row && row.error().no_rows()) return out;
  return row;
}

Status save_print_station(const LocalDb& db, const std::string& workspace, const StationSettings& settings) {
  return db.with([&](sql::Connection& conn) -> Status {
    KV_TRY(ensure_print_tables(conn));
    KV_ASSIGN(auto current, read_print_station(conn, workspace, settings.station));
    std::optional<std::string> enabled_since;
    // Only whether settings.enabled_since is present matters here, not its value. A station
    // already on since 10:00 keeps 10:00, one switched on now gets the current time, and one
    // switched off stores NULL.
    if (settings.enabled_since) enabled_since = current.enabled_since ? current.enabled_since : now_rfc3339();
    // Both insert and update leave last_error and retry_after NULL. Saving therefore ends any
    // retry wait.
    auto changed = conn.execute(
        "INSERT INTO local_print_stations (workspace, station, printer, enabled_since) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (workspace, station) DO UPDATE SET printer = excluded.printer, "
        "enabled_since = excluded.enabled_since, last_error = NULL, retry_after = NULL",
        {workspace, station_text(settings.station), settings.printer, enabled_since});
    if (!changed) return changed.error();
    return {};
  });
}

}  // namespace kv::printing
