// Backups of the local store and the store's size on disk.
//
// A backup is a compacted copy of the database (VACUUM INTO) written to
// <data folder>/backups/kivrotan-backup-<YYYYmmdd-HHMMSS>.db, the time being
// São Paulo local time. The copy is readable by its owner only (0600) and
// never carries the session secrets of the store: the remote staff cookie and
// the signed-in staff user are blanked in the copy before it gets its final
// name, so a backup that is handed around signs nobody in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/clock.h"
#include "store/local_db.h"
#include "store/result.h"

namespace kv {

inline constexpr const char* kBackupFolderName = "backups";

// "kivrotan-backup-" + São Paulo local time as %Y%m%d-%H%M%S + ".db".
std::string backup_file_name(TimePoint instant);

// Writes one backup and returns its full path. Failures:
//   "Falha ao criar pasta de backups: ..."  the folder
//   "Lock do banco local interrompido"      a broken store lock
//   "Falha ao gerar backup SQLite: ..."     the copy (for example "output file
//                                           already exists" for a second
//                                           backup within the same second)
// A failed backup leaves the store unchanged and no file behind.
Result<std::filesystem::path> backup_local_db(const LocalDb& db);

// Takes the store lock and runs VACUUM INTO with the target path bound as a
// parameter (so quotes in the path need no escaping). The target must not
// exist or must be an empty file. Failure: "Falha ao gerar backup SQLite: ".
Status vacuum_into(const LocalDb& db, const std::filesystem::path& target);

// Size in bytes of the database file plus its "-wal" file; a missing or
// unreadable file counts 0. Takes no lock and never fails.
std::uint64_t local_db_size_bytes(const LocalDb& db);

}  // namespace kv
