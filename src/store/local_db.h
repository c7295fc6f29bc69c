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
// Beside it, a store opened on a file keeps a few read-only connections for
// pure reads (read()): each read runs in one read transaction, so with WAL it
// sees one consistent snapshot of the store (every commit before it, nothing
// of a write still under way), never waits for a writer and never holds one
// up; reads run side by side, one per read-only connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kLockPoisonedText = "Lock do banco local interrompido";
inline constexpr const char* kStoreNotOpenText = "Banco local não inicializado";

// Which read-only connections a read runs on.
enum class ReadPool { Till, Reports };

class LocalDb {
 public:
  LocalDb() = default;
  LocalDb(sql::Connection conn, std::filesystem::path db_path, std::filesystem::path data_dir,
          std::vector<sql::Connection> readers = {})
      : inner_(std::make_shared<Inner>(std::move(conn), std::move(db_path), std::move(data_dir), std::move(readers))) {}

  bool valid() const { return inner_ != nullptr; }
  const std::filesystem::path& db_path() const { return inner_->db_path; }
  const std::filesystem::path& data_dir() const { return inner_->data_dir; }

  // Runs body(sql::Connection&) under the store lock. The body returns a
  // Result<T> (or Status); a poisoned lock gives that Result's error
  // "Lock do banco local interrompido" without running the body.
  template <class F>
  auto with(F&& body) const -> std::invoke_result_t<F, sql::Connection&> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (!inner_) return R(Error(kStoreNotOpenText));
    std::unique_lock lock(inner_->mutex);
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
    return run_guarded(inner_->conn, body);
  }

  // Runs a body that only reads on a read-only connection, inside one read
  // transaction (see above); it waits only while every read-only connection
  // serves another read. A store without read-only connections (in memory)
  // runs it under the store lock, like with(). A write through the body
  // fails ("attempt to write a readonly database").
  template <class F>
  auto read(ReadPool, F&& body) const -> std::invoke_result_t<F, sql::Connection&> {
    return read(std::forward<F>(body));
  }
  // The pool that read(body) uses on the calling thread: Till unless the
  // thread said otherwise (the server's report lane says Reports).
  static void use_read_pool_on_this_thread(ReadPool pool) { thread_read_pool_ = pool; }
  static ReadPool read_pool_of_this_thread() { return thread_read_pool_; }
  template <class F>
  auto read(F&& body) const -> std::invoke_result_t<F, sql::Connection&> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (!inner_) return R(Error(kStoreNotOpenText));
    if (inner_->readers.empty()) return with(std::forward<F>(body));
    ReaderLease lease(*inner_);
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

  // How many reads can run side by side (0: reads take the store lock).
  std::size_t reader_count(ReadPool = ReadPool::Till) const { return inner_ ? inner_->readers.size() : 0; }

  bool poisoned() const { return inner_ && inner_->poisoned; }

 private:
  struct Inner {
    Inner(sql::Connection c, std::filesystem::path p, std::filesystem::path d, std::vector<sql::Connection> r)
        : conn(std::move(c)), db_path(std::move(p)), data_dir(std::move(d)), readers(std::move(r)) {
      for (auto& reader : readers) idle.push_back(&reader);
    }
    mutable std::mutex mutex;
    sql::Connection conn;
    std::atomic<bool> poisoned{false};
    std::filesystem::path db_path;
    std::filesystem::path data_dir;

    std::vector<sql::Connection> readers;
    std::mutex readers_mutex;
    std::condition_variable reader_freed;
    std::vector<sql::Connection*> idle;
  };

  // One read-only connection taken from the idle ones for a read.
  class ReaderLease {
   public:
    explicit ReaderLease(Inner& inner) : inner_(inner) {
      std::unique_lock lock(inner_.readers_mutex);
      inner_.reader_freed.wait(lock, [&] { return !inner_.idle.empty(); });
      conn_ = inner_.idle.back();
      inner_.idle.pop_back();
    }
    ~ReaderLease() {
      {
        std::lock_guard lock(inner_.readers_mutex);
        inner_.idle.push_back(conn_);
      }
      inner_.reader_freed.notify_one();
    }
    ReaderLease(const ReaderLease&) = delete;
    ReaderLease& operator=(const ReaderLease&) = delete;
    sql::Connection& connection() { return *conn_; }

   private:
    Inner& inner_;
    sql::Connection* conn_ = nullptr;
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
