/*
 * Writes a standalone copy of the local SQLite database into a backups folder under the data
 * directory. The copy is made with VACUUM INTO into a hidden .partial file, the two session keys
 * are blanked in that copy, and only then does it get its final time-stamped name. vacuum_into
 * makes a plain copy without blanking, and local_db_size_bytes adds the database file and its WAL
 * file.
 */
#include "store/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/sqlite.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupFailed = "Falha ao gerar backup SQLite: ";

Error backup_error(const std::string& message) { return Error(kBackupFailed + message); }

Status run_vacuum_into(sql::Connection& conn, const std::string& target) {
  auto st = conn.prepare("VACUUM INTO ?1");
  if (!st) return backup_error(st.error().message);
  auto done = st->execute({target});
  if (!done) return backup_error(done.error().message);
  return {};
}

// Blanks the session secrets in the copy. secure_delete overwrites the old
// values in the file instead of leaving them in free space.
Status blank_secrets(const std::string& copy) {
  auto opened = sql::Connection::open(copy);
  if (!opened) return backup_error(opened.error().message);
  sql::Connection conn = std::move(opened).value();
  // journal_mode DELETE leaves the copy as a single file once the update commits. On failure the
  // -journal file is removed below.
  auto s = conn.execute_batch(
      "PRAGMA secure_delete = ON;"
      "PRAGMA journal_mode = DELETE;"
      "UPDATE sync_meta SET value = '' WHERE key IN ('remote_staff_cookie', 'current_staff_id');");
  if (!s) return backup_error(s.error().message);
  return {};
}

// lstat does not follow links, so a symlink at the final path, even a dangling one, counts as
// taken.
bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives the finished copy its name without ever replacing an existing file.
Status publish(const std::string& temp, const std::string& final_path) {
  // link fails with EEXIST when the final name exists, so an existing file is never replaced.
  if (::link(temp.c_str(), final_path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return {};
  }
  int err = errno;
  if (err == EEXIST) return backup_error("output file already exists");
  // Folders on file systems without hard links: check, then rename.
  if (exists_no_follow(final_path)) return backup_error("output file already exists");
  if (::rename(temp.c_str(), final_path.c_str()) != 0) return backup_error(std::strerror(errno));
  return {};
}

Status write_backup(sql::Connection& conn, const std::string& temp, const std::string& final_path) {
  if (exists_no_follow(final_path)) return backup_error("output file already exists");
  // A leftover from an interrupted backup has no final name yet: start over.
  ::unlink(temp.c_str());
  // The empty file is created first with O_EXCL and mode 0600, so VACUUM INTO writes into a file
  // only the owner can read. SQLite accepts an existing empty target.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return backup_error(std::strerror(errno));
  ::close(fd);
  Status s = run_vacuum_into(conn, temp);
  // Each step runs only if the previous one succeeded, and any failure removes the temp file and
  // its journal.
  if (s) s = blank_secrets(temp);
  if (s) s = publish(temp, final_path);
  if (!s) {
    ::unlink(temp.c_str());
    ::unlink((temp + "-journal").c_str());
  }
  return s;
}

// Backup names follow the machine's own clock face, as the user sees it.
std::string machine_local_stamp(TimePoint instant) {
  // Sub-second parts are dropped, so a second backup within the same second gets the same name and
  // is refused.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
  // tzset rereads the time zone so that localtime_r uses the current setting.
  std::tm tm{};
  ::tzset();
  ::localtime_r(&t, &tm);
  char buf[32];
  // The stamp is 15 characters (eight date digits, a dash and six time digits), well within the
  // buffer.
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

std::string backup_file_name(TimePoint instant) {
  return "kivrotan-backup-" + machine_local_stamp(instant) + ".db";
}

Result<fs::path> backup_local_db(const LocalDb& db) {
  fs::path folder = db.data_dir() / kBackupFolderName;
  std::error_code ec;
  bool created = fs::create_directories(folder, ec);
  if (ec) return Error("Falha ao criar pasta de backups: " + ec.message());
  // Owner-only permissions are applied only to a folder this call created. An existing folder
  // keeps its mode.
  if (created) fs::permissions(folder, fs::perms::owner_all, ec);

  std::string name = backup_file_name(now());
  fs::path target = folder / name;
  // The temp file sits in the same folder, so link or rename stays within one file system.
  std::string temp = (folder / ("." + name + ".partial")).string();
  KV_TRY(db.with([&](sql::Connection& conn) { return write_backup(conn, temp, target.string()); }));
  return target;
}

Status vacuum_into(const LocalDb& db, const fs::path& target) {
  return db.with([&](sql::Connection& conn) { return run_vacuum_into(conn, target.string()); });
}

std::uint64_t local_db_size_bytes(const LocalDb& db) {
  auto size_of = [](const fs::path& p) -> std::uint64_t {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
  };
  // A missing file counts as zero bytes. The WAL file is added because committed pages may still
  // sit there.
  return size_of(db.db_path()) + size_of(fs::path(db.db_path().string() + "-wal"));
}

}  // namespace kv
