// The print bookkeeping tables of a workspace's stations, kept in the local
// database but outside its schema and never synchronised:
//   local_print_stations  one row per station of a workspace ever saved: its
//                         printer, since when it prints (NULL: off), its last
//                         failure and the time before which it waits;
//   local_print_items     one row per ticket item claimed for printing, so an
//                         item is printed at most once per workspace;
//   local_print_in_progress  one row per claimed item whose print job has
//                         not had its outcome recorded yet, with the run of
//                         the program that claimed it (store/program_run.h;
//                         NULL when that program recorded none): the claim
//                         and this row are written together, and the row
//                         goes when the outcome is recorded. A row whose run
//                         has ended belongs to a run that died mid-print.
// The tables are created on demand by every operation that uses them; a
// store made before the third table existed gets it the same way, and one
// made before the run was recorded gets the column.
#pragma once

#include <string>

#include "printing/print_records.h"
#include "store/local_db.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv::printing {

// Creates the tables when missing (the connection is already locked).
Status ensure_print_tables(sql::Connection& conn);

// Gives an existing local_print_in_progress its run column when it has none.
Status ensure_print_run_column(sql::Connection& conn);

// The settings of one station; a station never saved reads as off with no
// printer.
Result<StationSettings> read_print_station(sql::Connection& conn, const std::string& workspace, Station station);

// Stores the station's printer (exactly as given) and on/off state and clears
// its last error and retry wait. An enabled station keeps the time it was
// switched on; a station switched on now gets the current time. Takes the
// store lock itself.
Status save_print_station(const LocalDb& db, const std::string& workspace, const StationSettings& settings);

}  // namespace kv::printing
