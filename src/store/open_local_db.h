// Opening the local store: folder, file, pragmas, schema, migrations and the
// first-start demo data, giving the process's one LocalDb.
#pragma once

#include <filesystem>
#include <string>

#include "store/local_db.h"
#include "store/result.h"

namespace kv {

inline constexpr const char* kDatabaseFileName = "kivrotan.db";
inline constexpr const char* kDemoStaffPasswordEnv = "KIVROTAN_DEMO_STAFF_PASSWORD";
inline constexpr const char* kDefaultDemoStaffPassword = "8516";

struct LocalDbOptions {
  // Setting demo_staff_password: given (as a hash only) to the demo staff
  // accounts of the first seed.
  std::string demo_staff_password = kDefaultDemoStaffPassword;
  // Read-only connections kept for the till's pure reads (LocalDb::read);
  // 0 sends every read through the store lock.
  std::size_t read_connections = 4;
  // Read-only connections of the reports' own (LocalDb::read with
  // ReadPool::Reports); 0: reports share the till's.
  std::size_t report_connections = 2;
  // How large the write-ahead log may grow while reads run back to back.
  WalLimits wal;
};

// Options from the environment: KIVROTAN_DEMO_STAFF_PASSWORD when set and
// not empty, else the default.
LocalDbOptions local_db_options_from_env();

// Creates the folder (0700) and "kivrotan.db" (0600) when missing, sets the
// pragmas (WAL, synchronous NORMAL, foreign keys, busy timeout 5000 ms, a
// restarted log cut back to 6 MiB), creates missing tables and indexes,
// migrates older databases, fills missing table QR tokens, seeds an empty
// database with the demo data, writes the sync metadata defaults and opens
// the read-only connections of both read pools and the checkpoints'
// connection (a store where one of them cannot be opened reads through the
// store lock).
// Failures:
//   "Falha ao criar pasta de dados: ..."         the folder
//   "Falha ao abrir banco SQLite local: ..."     the file
//   "Erro PRAGMA SQLite: ..."                    the pragmas
//   "Falha ao criar schema SQLite local: ..."    the schema
//   the database's message                      a migration, the arena count,
//                                               the seed, the metadata defaults
Result<LocalDb> open_local_db(const std::filesystem::path& data_dir,
                              const LocalDbOptions& options = local_db_options_from_env());

}  // namespace kv
