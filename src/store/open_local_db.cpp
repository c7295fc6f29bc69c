#include "store/open_local_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "store/demo_seed.h"
#include "store/row_readers.h"
#include "store/schema.h"
#include "store/sync_meta.h"

namespace kv {

namespace {

constexpr std::string_view kPragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;"
    // A log that restarts from its beginning is cut back to this size.
    "PRAGMA journal_size_limit = 6291456;";
// Readers map the file instead of copying its pages into a cache of their
// own: a month of reports reads tens of megabytes.
constexpr std::string_view kReaderPragmas =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA mmap_size = 268435456;";

Status create_data_dir(const std::filesystem::path& data_dir) {
  std::error_code ec;
  bool created = std::filesystem::create_directories(data_dir, ec);
  if (ec) return Error("Falha ao criar pasta de dados: " + ec.message());
  if (created) std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
  return {};
}

// Creates the database file owner-only before SQLite does, so the store (and
// its -wal and -shm files, which SQLite gives the same mode) is never readable
// by other accounts; an existing file is narrowed to 0600.
void make_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // SQLite reports the reason when it tries itself
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
    (void)::fchmod(fd, 0600);
  ::close(fd);
}

// `count` read-only connections; none at all when one of them cannot be
// opened.
std::optional<std::vector<sql::Connection>> open_readers(const std::string& db_file, std::size_t count) {
  std::vector<sql::Connection> readers;
  for (std::size_t i = 0; i < count; ++i) {
    auto reader = sql::Connection::open_read_only(db_file);
    if (!reader || !reader->execute_batch(kReaderPragmas)) return std::nullopt;
    readers.push_back(std::move(reader).value());
  }
  return readers;
}

// The read pools and the checkpoints' connection; when one of them cannot be
// opened, none (every read then takes the store lock).
ReadSide open_read_side(const std::string& db_file, const LocalDbOptions& options) {
  ReadSide side;
  side.wal = options.wal;
  auto till = open_readers(db_file, options.read_connections);
  auto reports = open_readers(db_file, options.read_connections > 0 ? options.report_connections : 0);
  auto checkpoints = sql::Connection::open(db_file);
  if (!till || !reports || !checkpoints || till->empty()) return side;
  side.till = std::move(*till);
  side.reports = std::move(*reports);
  side.checkpoints = std::move(checkpoints).value();
  return side;
}

}  // namespace

LocalDbOptions local_db_options_from_env() {
  LocalDbOptions options;
  const char* password = std::getenv(kDemoStaffPasswordEnv);
  if (password && *password) options.demo_staff_password = password;
  return options;
}

Result<LocalDb> open_local_db(const std::filesystem::path& data_dir, const LocalDbOptions& options) {
  KV_TRY(create_data_dir(data_dir));

  std::filesystem::path db_path = data_dir / kDatabaseFileName;
  std::string db_file = db_path.string();
  if (db_file.find('\0') != std::string::npos)
    return Error("Falha ao abrir banco SQLite local: caminho inválido: " + db_file);
  make_private_file(db_file);
  auto opened = sql::Connection::open(db_file);
  if (!opened) return Error("Falha ao abrir banco SQLite local: " + opened.error().message);
  sql::Connection conn = std::move(opened).value();

  if (auto s = conn.execute_batch(kPragmas); !s) return Error("Erro PRAGMA SQLite: " + s.error().message);
  if (auto s = create_schema(conn); !s)
    return Error("Falha ao criar schema SQLite local: " + s.error().message);
  KV_TRY(run_migrations(conn));
  backfill_qr_tokens(conn);

  // A database that cannot even count its arenas is not treated as empty: it
  // would be seeded on top of whatever it holds.
  KV_ASSIGN(std::int64_t arenas, query_arena_count(conn));
  if (arenas == 0) KV_TRY(seed_demo_data(conn, options.demo_staff_password));

  KV_TRY(ensure_sync_meta_defaults(conn));
  return LocalDb(std::move(conn), std::move(db_path), data_dir, open_read_side(db_file, options));
}

}  // namespace kv
