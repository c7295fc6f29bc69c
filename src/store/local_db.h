// LocalDb: the store handle of the process.
//
// One SQLite connection behind one mutex; copies share it. Every database
// body runs inside with(): it holds the lock for its whole run, so database
// work is serialized. A body that fails by exception while holding the lock
// marks the lock broken ("poisoned"): the exception goes on to the caller and
// every later use answers the error "Lock do banco local interrompido". A
// default-constructed handle (no store opened) answers "Banco local não
// inicializado" instead of touching a connection.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kLockPoisonedText = "Lock do banco local interrompido";
inline constexpr const char* kStoreNotOpenText = "Banco local não inicializado";

class LocalDb {
 public:
  LocalDb() = default;
  LocalDb(sql::Connection conn, std::filesystem::path db_path, std::filesystem::path data_dir)
      : inner_(std::make_shared<Inner>(std::move(conn), std::move(db_path), std::move(data_dir))) {}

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
    return run_locked(body);
  }

  // with() when the store lock is free at once; none (body not run) while
  // another body holds it. For readers that must never wait for the store.
  template <class F>
  auto try_with(F&& body) const -> std::optional<std::invoke_result_t<F, sql::Connection&>> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (!inner_) return R(Error(kStoreNotOpenText));
    std::unique_lock lock(inner_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return run_locked(body);
  }

  bool poisoned() const {
    if (!inner_) return false;
    std::lock_guard lock(inner_->mutex);
    return inner_->poisoned;
  }

 private:
  // Runs the body with the store lock held by the caller.
  template <class F>
  auto run_locked(F& body) const -> std::invoke_result_t<F, sql::Connection&> {
    using R = std::invoke_result_t<F, sql::Connection&>;
    if (inner_->poisoned) return R(Error(kLockPoisonedText));
    try {
      return body(inner_->conn);
    } catch (...) {
      inner_->poisoned = true;
      throw;
    }
  }

  struct Inner {
    Inner(sql::Connection c, std::filesystem::path p, std::filesystem::path d)
        : conn(std::move(c)), db_path(std::move(p)), data_dir(std::move(d)) {}
    mutable std::mutex mutex;
    sql::Connection conn;
    bool poisoned = false;
    std::filesystem::path db_path;
    std::filesystem::path data_dir;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace kv
