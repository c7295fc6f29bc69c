/*
 * Tests backups of the local store. It covers the file name taken from the machine's local time,
 * the private copy backup_local_db writes under the data folder's backups subfolder, and
 * vacuum_into. It also covers the errors for a blocked folder, an existing file or a broken lock,
 * and local_db_size_bytes. FixedClock pins now() and SaoPauloMachineZone pins the zone, so names
 * and copy contents are fixed.
 */
#include "store/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "fixed_clock.h"
#include "store/open_local_db.h"
#include "store/sync_meta.h"
#include "temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Opens a real store in dir; whatever open_local_db puts in it is what the first backup test later
// reads back from the copy.
LocalDb open_store(const fs::path& dir) {
  LocalDbOptions o;
  o.demo_staff_password = "1357";
  auto db = open_local_db(dir, o);
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
  return std::move(db).value();
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Backup names use the machine's local zone; these tests set it to São Paulo.
class SaoPauloMachineZone {
 public:
  // tzset makes the C library reread TZ; without it local time would keep the old zone.
  SaoPauloMachineZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
  }
  ~SaoPauloMachineZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
 private:
  // Empty when TZ was unset, so the destructor unsets it instead of setting an empty value.
  std::optional<std::string> saved_;
};

// Names are kivrotan-backup-YYYYMMDD-HHMMSS.db in local time with milliseconds dropped. At -03:00,
// 01:30:00.999Z is 22:30:00 of the day before. In January 2018 at -02:00, 02:30Z is 00:30.
TEST(BackupName, MachineLocalTime) {
  SaoPauloMachineZone zone;
  struct Case {
    const char* utc;
    const char* name;
  } cases[] = {
      {"2026-03-08T01:30:00.999Z", "kivrotan-backup-20260307-223000.db"},  // 22:30 the evening before
      {"2025-12-31T12:00:05Z", "kivrotan-backup-20251231-090005.db"},
      {"2018-01-10T02:30:00Z", "kivrotan-backup-20180110-003000.db"},  // summer time, -02:00
  };
  for (const auto& tc : cases) {
    testing::FixedClock clock(tc.utc);
    EXPECT_EQ(backup_file_name(now()), tc.name) << tc.utc;
  }
}

// Sets TZ directly, so the name matches UTC; it unsets TZ afterwards rather than restoring an
// earlier value.
TEST(BackupName, FollowsTheMachineZone) {
  ::setenv("TZ", "UTC", 1);
  testing::FixedClock clock("2026-03-08T01:30:00Z");
  EXPECT_EQ(backup_file_name(now()), "kivrotan-backup-20260308-013000.db");
  ::unsetenv("TZ");
}

// zone is declared first, so it is set before the temporary folder and store exist and restored
// after they are gone.
class BackupTest : public ::testing::Test {
 protected:
  SaoPauloMachineZone zone;
  TempDir tmp;
};

TEST_F(BackupTest, WritesPrivateCopyWithoutSessionSecrets) {
  testing::FixedClock clock("2026-03-08T01:30:00Z");
  LocalDb db = open_store(tmp / "data");
  ASSERT_TRUE(upsert_sync_meta(db, "remote_staff_cookie", "kivro_staff=segredo-do-cookie").ok());
  ASSERT_TRUE(upsert_sync_meta(db, "current_staff_id", "id-do-usuario-logado").ok());

  auto path = backup_local_db(db);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, tmp / "data" / "backups" / "kivrotan-backup-20260307-223000.db");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // Only the owner may read or write the copy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the finished copy is left in the folder.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(tmp / "data" / "backups")) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"kivrotan-backup-20260307-223000.db"});

  // The store keeps its secrets; the copy holds the same data without them.
  EXPECT_EQ(sync_meta_value(db, "remote_staff_cookie"), "kivro_staff=segredo-do-cookie");
  EXPECT_EQ(sync_meta_value(db, "current_staff_id"), "id-do-usuario-logado");
  auto conn = sql::Connection::open(path->string());
  ASSERT_TRUE(conn.ok());
  auto read = [&](const std::string& select) {
    auto r = conn->query_row<std::string>(select, {}, [](const sql::Row& row) { return row.get<std::string>(0); });
    EXPECT_TRUE(r.ok()) << select << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : std::string("<error>");
  };
  // The secret rows still exist in the copy with blank values, while client_id and the store's
  // other data are copied unchanged.
  EXPECT_EQ(read("SELECT value FROM sync_meta WHERE key = 'remote_staff_cookie'"), "");
  EXPECT_EQ(read("SELECT value FROM sync_meta WHERE key = 'current_staff_id'"), "");
  EXPECT_EQ(read("SELECT value FROM sync_meta WHERE key = 'client_id'"), *sync_meta_value(db, "client_id"));
  EXPECT_EQ(read("SELECT name FROM arenas"), "Quadras Jatobá");
  EXPECT_EQ(read("SELECT CAST(COUNT(*) AS TEXT) FROM products"), "17");
  EXPECT_EQ(read("PRAGMA integrity_check"), "ok");
  // Not even in the file's free space.
  std::string bytes = read_file(*path);
  // The raw bytes are searched too, so the secrets must not survive in free pages of the copy.
  EXPECT_EQ(bytes.find("segredo-do-cookie"), std::string::npos);
  EXPECT_EQ(bytes.find("id-do-usuario-logado"), std::string::npos);
}

TEST_F(BackupTest, SecondBackupInTheSameSecondFails) {
  testing::FixedClock clock("2025-06-01T15:00:00Z");
  LocalDb db = open_store(tmp / "data");
  ASSERT_TRUE(backup_local_db(db).ok());
  auto before = read_file(tmp / "data" / "backups" / "kivrotan-backup-20250601-120000.db");
  // The fixed clock gives the same name, so the second copy collides. The message wraps SQLite's
  // own, and the first file stays untouched as the only entry.
  auto second = backup_local_db(db);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "Falha ao gerar backup SQLite: output file already exists");
  EXPECT_EQ(read_file(tmp / "data" / "backups" / "kivrotan-backup-20250601-120000.db"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "data" / "backups"), fs::directory_iterator()), 1);
}

TEST_F(BackupTest, PathWithQuotesAndFolderErrors) {
  // A folder name containing both kinds of quote must still produce a backup.
  LocalDb db = open_store(tmp / "it's \"data\"");
  auto ok = backup_local_db(db);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_TRUE(fs::exists(*ok));

  LocalDb blocked = open_store(tmp / "blocked");
  { std::ofstream(tmp / "blocked" / "backups") << "not a folder"; }
  // A plain file named backups stops the folder from being created. rfind(prefix, 0) == 0 checks
  // only that the message starts with the prefix.
  auto failed = backup_local_db(blocked);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("Falha ao criar pasta de backups: ", 0), 0u) << failed.error().message;
}

TEST_F(BackupTest, VacuumIntoExistingFileFails) {
  LocalDb db = open_store(tmp / "data");
  // The apostrophe in the target name must not break the copy. A second run onto the same file
  // fails with the same message backup_local_db gives.
  ASSERT_TRUE(vacuum_into(db, tmp / "fresh'copy.db").ok());
  EXPECT_TRUE(fs::exists(tmp / "fresh'copy.db"));
  auto s = vacuum_into(db, tmp / "fresh'copy.db");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "Falha ao gerar backup SQLite: output file already exists");
}

TEST_F(BackupTest, BrokenLock) {
  LocalDb db = open_store(tmp / "data");
  // An exception thrown inside with leaves the lock marked broken. After that, both calls fail
  // with the lock message and the backups folder stays empty.
  EXPECT_THROW((void)db.with([](sql::Connection&) -> Status { throw std::runtime_error("x"); }), std::runtime_error);
  auto b = backup_local_db(db);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "Lock do banco local interrompido");
  auto v = vacuum_into(db, tmp / "x.db");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message, "Lock do banco local interrompido");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "data" / "backups"), fs::directory_iterator()), 0);
}

TEST_F(BackupTest, StoreSize) {
  LocalDb db = open_store(tmp / "data");
  auto db_size = fs::file_size(db.db_path());
  fs::path wal = db.db_path().string() + "-wal";
  auto wal_size = fs::exists(wal) ? fs::file_size(wal) : 0;
  // The expected size is the main file plus its -wal file when one exists.
  EXPECT_EQ(local_db_size_bytes(db), db_size + wal_size);
  EXPECT_GT(local_db_size_bytes(db), 0u);

  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  // The size comes from the given path, not the in-memory connection. A missing file counts 0, and
  // a 1000-byte file with no -wal beside it counts exactly 1000.
  LocalDb nowhere(std::move(conn).value(), tmp / "missing" / "kivrotan.db", tmp / "missing");
  EXPECT_EQ(local_db_size_bytes(nowhere), 0u);
  { std::ofstream(tmp / "solo.db") << std::string(1000, 'x'); }
  auto conn2 = sql::Connection::open(":memory:");
  LocalDb solo(std::move(conn2).value(), tmp / "solo.db", tmp.path());
  EXPECT_EQ(local_db_size_bytes(solo), 1000u);
}

}  // namespace
}  // namespace kv
