// A thin RAII layer over the SQLite C API.
//
// Connection owns one sqlite3 handle; Statement one prepared statement with
// numbered parameters (?1, ?2, ...); Row reads the current row of a statement
// by position or by column name with strict storage classes: no conversion
// between classes is ever made (a NULL where text is asked is an error, a REAL
// is never read as an integer). Transaction is a write transaction rolled
// back when it leaves scope uncommitted. Every failure is an Error whose
// message is the text callers pass on to users and HTTP answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::sql {

using Blob = std::vector<unsigned char>;

// One bound parameter. NULL, integer, real, text or blob.
class Param {
 public:
  enum class Kind { Null, Integer, Real, Text, Blob };
  Param() : kind_(Kind::Null) {}
  Param(std::nullopt_t) : kind_(Kind::Null) {}
  Param(std::nullptr_t) : kind_(Kind::Null) {}
  Param(int v) : kind_(Kind::Integer), i_(v) {}
  Param(unsigned v) : kind_(Kind::Integer), i_(v) {}
  Param(long v) : kind_(Kind::Integer), i_(v) {}
  Param(long long v) : kind_(Kind::Integer), i_(v) {}
  Param(unsigned long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  Param(bool v) : kind_(Kind::Integer), i_(v ? 1 : 0) {}
  Param(double v) : kind_(Kind::Real), d_(v) {}
  Param(std::string v) : kind_(Kind::Text), s_(std::move(v)) {}
  Param(std::string_view v) : kind_(Kind::Text), s_(v) {}
  Param(const char* v) : kind_(Kind::Text), s_(v) {}
  Param(Blob v) : kind_(Kind::Blob), b_(std::move(v)) {}
  template <class T>
  Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param()) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return i_; }
  double real() const { return d_; }
  const std::string& text() const { return s_; }
  const Blob& blob() const { return b_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  Blob b_;
};

// The storage class of a value, named as error texts name it.
enum class Type { Null, Integer, Real, Text, Blob };
const char* type_name(Type t);  // "Null", "Integer", "Real", "Text", "Blob"

class Statement;

namespace detail {
struct StatementPool;
}

// The current row of a stepped statement. Valid until the statement steps again.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string column_name(int index) const;
  // Storage class of the column, or a ColumnIndex error.
  Result<Type> type(int index) const;
  // Index of the column with this name, or an error "Invalid column name: {name}".
  Result<int> index_of(std::string_view name) const;

  // Typed reads. Supported T: std::string, std::optional<std::string>,
  // std::string_view and std::optional<std::string_view> (the text in place,
  // valid until the statement steps again), int64_t, std::optional<int64_t>, bool (INTEGER, true when not 0),
  // std::optional<bool>, double (REAL only), std::optional<double>, Blob,
  // std::optional<Blob>.
  template <class T>
  Result<T> get(int index) const;
  template <class T>
  Result<T> get(std::string_view name) const {
    auto idx = index_of(name);
    if (!idx) return idx.error();
    return get<T>(*idx);
  }

 private:
  Error type_error(int index, Type actual) const;
  sqlite3_stmt* stmt_;
};

class Connection;

// A prepared statement of its connection. Letting go of it hands it back to
// its connection, which keeps it (reset, no values bound) for the next
// prepare() of the same text, so a statement is compiled once per
// connection however often a body prepares it.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept
      : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)), pool_(std::move(o.pool_)), key_(std::move(o.key_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Number of parameters the statement expects (the largest ?N).
  int parameter_count() const;
  // Resets the statement and binds params to ?1..?N. A count different from
  // parameter_count() fails with "Wrong number of parameters passed to query.
  // Got {got}, needed {needed}" before anything runs.
  Status bind(const std::vector<Param>& params);
  // Steps once: true when a row is available, false when done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  void reset();

  // Binds, runs to completion and returns the number of changed rows.
  Result<int64_t> execute(const std::vector<Param>& params = {});

  // Binds, steps once and maps the first row; no row gives an Error of kind
  // NoRows with the text "Query returned no rows". Rows after the first are
  // never read.
  template <class T>
  Result<T> query_row(const std::vector<Param>& params,
                      const std::function<Result<T>(const Row&)>& mapper) {
    auto b = bind(params);
    if (!b) return b.error();
    auto has = step();
    if (!has) return has.error();
    if (!*has) {
      reset();
      return Error("Query returned no rows", ErrorKind::NoRows);
    }
    Result<T> out = mapper(row());
    // An unfinished statement would keep its read snapshot open (and block
    // VACUUM and checkpoints) until the next bind or its destruction.
    reset();
    return out;
  }

  // Binds and maps every row; the first failing step or mapper ends the read.
  template <class T>
  Result<std::vector<T>> query_map(const std::vector<Param>& params,
                                   const std::function<Result<T>(const Row&)>& mapper);

  // Binds and calls visit(row) for every row; stops at the first error the
  // visitor returns.
  Status for_each(const std::vector<Param>& params, const std::function<Status(const Row&)>& visit);

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* conn, sqlite3_stmt* stmt, std::shared_ptr<detail::StatementPool> pool, std::string key)
      : conn_(conn), stmt_(stmt), pool_(std::move(pool)), key_(std::move(key)) {}
  Error last_error() const;
  // Hands the statement back to its connection (or finalizes it).
  void release();
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::StatementPool> pool_;
  std::string key_;  // the text it was prepared from
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), pool_(std::move(o.pool_)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (creating when missing) the database file. ":memory:" opens an
  // in-memory database.
  static Result<Connection> open(const std::string& path);
  // Opens an existing database file for reading only: any write through it
  // fails.
  static Result<Connection> open_read_only(const std::string& path);

  // Runs one or more statements without parameters.
  Status execute_batch(std::string_view sql);
  // Prepares one statement (or takes back one of the same text prepared
  // before and let go since).
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds and runs one statement; returns the number of changed rows.
  Result<int64_t> execute(std::string_view sql, const std::vector<Param>& params = {});

  // Prepares and reads one row: the value, NoRows, or the error.
  template <class T>
  Result<T> query_row(std::string_view sql, const std::vector<Param>& params,
                      const std::function<Result<T>(const Row&)>& mapper) {
    auto st = prepare(sql);
    if (!st) return st.error();
    return st->query_row<T>(params, mapper);
  }
  // Prepares and maps every row.
  template <class T>
  Result<std::vector<T>> query_map(std::string_view sql, const std::vector<Param>& params,
                                   const std::function<Result<T>(const Row&)>& mapper) {
    auto st = prepare(sql);
    if (!st) return st.error();
    return st->query_map<T>(params, mapper);
  }

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  Error last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  // Opens the file with SQLite's open flags, in the mode every connection uses.
  static Result<Connection> open_with_flags(const std::string& path, int flags);
  void close();
  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementPool> pool_;
};

// A write transaction, begun IMMEDIATE: it takes the database's write lock
// at once, so a lock held by another connection is waited for under the busy
// timeout (a deferred transaction that has read first cannot wait for it and
// fails at its first write). Rolled back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();
  void rollback();
  Connection& connection() const { return *conn_; }

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_;
};

// ---- templates ----

template <> Result<std::string> Row::get<std::string>(int) const;
template <> Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int) const;
template <> Result<std::string_view> Row::get<std::string_view>(int) const;
template <> Result<std::optional<std::string_view>> Row::get<std::optional<std::string_view>>(int) const;
template <> Result<int64_t> Row::get<int64_t>(int) const;
template <> Result<std::optional<int64_t>> Row::get<std::optional<int64_t>>(int) const;
template <> Result<bool> Row::get<bool>(int) const;
template <> Result<std::optional<bool>> Row::get<std::optional<bool>>(int) const;
template <> Result<double> Row::get<double>(int) const;
template <> Result<std::optional<double>> Row::get<std::optional<double>>(int) const;
template <> Result<Blob> Row::get<Blob>(int) const;
template <> Result<std::optional<Blob>> Row::get<std::optional<Blob>>(int) const;

template <class T>
Result<std::vector<T>> Statement::query_map(const std::vector<Param>& params,
                                            const std::function<Result<T>(const Row&)>& mapper) {
  auto b = bind(params);
  if (!b) return b.error();
  std::vector<T> out;
  for (;;) {
    auto has = step();
    if (!has) return has.error();
    if (!*has) break;
    auto v = mapper(row());
    if (!v) {
      reset();
      return std::move(v).error();
    }
    out.push_back(std::move(v).value());
  }
  reset();
  return out;
}

}  // namespace kv::sql
