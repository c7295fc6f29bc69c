// LocalDb: the store handle of the process.
//
// One writing SQLite connection behind one mutex, the store lock; copies
// share it. Every writing body runs inside with(): it holds the lock for its
// whole run, so writes are serialized. A body that fails by exception while
// holding the lock marks the store broken ("poisoned"): the exception goes on
// to the caller and every later use answers the error "Lock do banco local
// interrompido". A default-constructed handle (no store opened) answers
// "Banco local não inicializado" instead of touching a connection.
//
// Beside it, a store opened on a file keeps read-only connections for pure
// reads (read()), in two sets: the till's and the reports' (ReadPools). Each
// read runs in one read transaction, so with WAL it sees one consistent
// snapshot of the store (every commit before it, nothing of a write still
// under way), never waits for a writer and never holds one up; reads run
// side by side, one per read-only connection, and a long report never keeps
// a till read waiting for a connection. The write-ahead log stays bounded
// whatever the reads (WalCheckpointer): now and then, once per many
// megabytes written, new reads pause while the log is truncated.
//
// close() ends the store for the exit: once the reads and the body under way
// are done (within a bound), every connection is closed, so that the log is
// copied into the database and removed; from then on every use answers
// "Banco local encerrado".
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/read_pools.h"
#include "store/result.h"
#include "store/sqlite.h"
#include "store/store_lock.h"
#include "store/wal_checkpointer.h"

namespace kv {

inline constexpr const char* kLockPoisonedText = "Lock do banco local interrompido";
inline constexpr const char* kStoreNotOpenText = "Banco local não inicializado";
inline constexpr const char* kStoreClosedText = "Banco local encerrado";

// What a store on a file has beside its writer: the read-only connections of
// each read pool, and a read-write connection used only for the log's
// checkpoints. Without read-only connections reads take the store lock and
// SQLite checkpoints the log by itself.
struct ReadSide {
  std::vector<sql::Connection> till;
  std::vector<sql::Connection> reports;
  sql::Connection checkpoints;
  WalLimits wal;
};

class LocalDb {
 public:
  LocalDb() = default;
  LocalDb(sql::Connection conn, std::filesystem::path db_path, std::filesystem::path data_dir,
          ReadSide read_side = {});

  bool valid() const { return inner_ != nullptr; }
  const std::filesystem::path& db_path() const { return inner_->db_path; }
  const std::filesystem::path& data_dir() const { return inner_->data_dir; }

  // Runs body(sql::Connection&) under the store lock. The body returns a
  // Result<T> (or Status); a poisoned lock gives that Result's error
  // "Lock do banco local interrompido" without running the body. Only while
  // the log is past its ceiling does it wait for its truncation first (see
  // WalCheckpointer).
  template <class F>
  auto with(F&& body) const -> std::invoke_result_t<F, sql::Connection&> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (!inner_) return R(Error(kStoreNotOpenText));
    if (inner_->checkpointer) inner_->checkpointer->hold_writes_past_ceiling();
    std::unique_lock lock(inner_->mutex);
    if (inner_->closed) return R(Error(kStoreClosedText));
    return run_guarded(inner_->conn, body);
  }

  // with() when the store lock is free at once; none (body not run) while
  // another body holds it. For readers that must never wait for the store.
  template <class F>
  auto try_with(F&& body) const -> std::optional<std::invoke_result_t<F, sql::Connection&>> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (!inner_) return R(Error(kStoreNotOpenText));
    std::unique_lock lock(inner_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (inner_->closed) return R(Error(kStoreClosedText));
    return run_guarded(inner_->conn, body);
  }

  // Runs a body that only reads on a read-only connection of the pool,
  // inside one read transaction (see above); it waits only while every
  // connection of its pool serves another read, or for a truncation of the
  // log. A store without read-only connections (in memory) runs it under
  // the store lock, like with(). A write through the body fails ("attempt to
  // write a readonly database").
  template <class F>
  auto read(ReadPool pool, F&& body) const -> std::invoke_result_t<F, sql::Connection&> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (!inner_) return R(Error(kStoreNotOpenText));
    if (inner_->readers.empty()) return with(std::forward<F>(body));
    ReadPools::Lease lease = inner_->readers.lend(pool);
    if (!lease) return R(Error(kStoreClosedText));
    sql::Connection& conn = lease.connection();
    if (inner_->poisoned) return R(Error(kLockPoisonedText));
    if (auto begun = conn.execute("BEGIN"); !begun) return R(std::move(begun).error());
    struct EndRead {
      sql::Connection& conn;
      ~EndRead() {
        if (conn.in_transaction()) (void)conn.execute_batch("COMMIT");
      }
    } end{conn};
    return run_guarded(conn, body);
  }
  // A read on the calling thread's pool: the till's (the point of sale, the
  // kitchen, the lists) unless the thread said otherwise (the server's
  // report lane says Reports).
  template <class F>
  auto read(F&& body) const -> std::invoke_result_t<F, sql::Connection&> {
    return read(read_pool_of_this_thread(), std::forward<F>(body));
  }

  static void use_read_pool_on_this_thread(ReadPool pool) { thread_read_pool_ = pool; }
  static ReadPool read_pool_of_this_thread() { return thread_read_pool_; }

  // How many reads of the pool can run side by side on connections of its
  // own (0: reads take the store lock; for reports: they share the till's).
  std::size_t reader_count(ReadPool pool = ReadPool::Till) const {
    return inner_ ? inner_->readers.size(pool) : 0;
  }

  bool poisoned() const { return inner_ && inner_->poisoned; }

  // The exit: refuses every use from now on ("Banco local encerrado"),
  // waits for the reads and the body under way, at most `within`, then
  // closes every connection (the last one copies the log into the database
  // and removes it). False when the bound passed first: the connections are
  // left as they are (the log is safe on disk and applied at the next open).
  bool close(std::chrono::milliseconds within) const;

 private:
  struct Inner {
    Inner(sql::Connection c, std::filesystem::path p, std::filesystem::path d, ReadSide r);
    mutable StoreLock mutex;
    sql::Connection conn;
    std::atomic<bool> poisoned{false};
    std::atomic<bool> closed{false};
    std::filesystem::path db_path;
    std::filesystem::path data_dir;
    ReadPools readers;
    // Last: it goes first, while the connections it watches still exist.
    // Set once, at the start; close() stops it without letting it go.
    std::unique_ptr<WalCheckpointer> checkpointer;
  };

  // Runs the body on `conn`, which the caller holds; an exception out of it
  // poisons the store.
  template <class F>
  auto run_guarded(sql::Connection& conn, F& body) const -> std::invoke_result_t<F, sql::Connection&> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (inner_->poisoned) return R(Error(kLockPoisonedText));
    try {
      return body(conn);
    } catch (...) {
      inner_->poisoned = true;
      throw;
    }
  }

  std::shared_ptr<Inner> inner_;
  static inline thread_local ReadPool thread_read_pool_ = ReadPool::Till;
};

}  // namespace kv
