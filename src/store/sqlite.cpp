/*
 * Implements the SQLite wrapper. Row reads columns with strict storage-class checks, and Statement
 * binds, steps and resets one prepared statement. Connection opens handles and prepares
 * statements, reusing idle ones kept in a StatementPool keyed by SQL text, and Transaction issues
 * BEGIN IMMEDIATE, COMMIT and ROLLBACK. The pool is shared through a shared_ptr between a
 * connection and every statement it prepared. Once the connection closes the pool, statements let
 * go of later are finalized instead of kept. Each completed read or execute resets its statement,
 * so no read stays open between calls.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <unordered_map>

#include "store/unicode_text.h"

namespace kv::sql {

namespace {

// With a handle, the message and extended code are the connection's last error and rc is not used.
// Without one, as when an open fails before a handle exists, the static text for rc is used.
Error engine_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  return Error(msg ? msg : "unknown error", ErrorKind::Sqlite, code);
}

// SQLITE_NULL and any unknown class map to Null.
Type storage_class(sqlite3_stmt* stmt, int index) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

}  // namespace

const char* type_name(Type t) {
  switch (t) {
    case Type::Null: return "Null";
    case Type::Integer: return "Integer";
    case Type::Real: return "Real";
    case Type::Text: return "Text";
    case Type::Blob: return "Blob";
  }
  // Only reached by a value outside the enum, for example one made by a cast.
  return "Null";
}

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string Row::column_name(int index) const {
  const char* n = sqlite3_column_name(stmt_, index);
  return n ? n : "";
}

// The bounds check gives a ColumnIndex error instead of passing SQLite an index it does not
// define.
Result<Type> Row::type(int index) const {
  if (index < 0 || index >= column_count())
    return Error("Invalid column index: " + std::to_string(index), ErrorKind::ColumnIndex);
  return storage_class(stmt_, index);
}

// The exact match is tried first, so among columns "Id" and "id" a request for "id" returns the
// second. Only a complete miss falls back to the case-insensitive pass.
Result<int> Row::index_of(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && std::string_view(c) == name) return i;
  }
  // SQLite compares column names case-insensitively; so do we, after an exact miss.
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    // The std::string copy supplies the terminating NUL that the string_view may lack.
    if (c && sqlite3_stricmp(c, std::string(name).c_str()) == 0) return i;
  }
  return Error("Invalid column name: " + std::string(name), ErrorKind::ColumnIndex);
}

Error Row::type_error(int index, Type actual) const {
  return Error("Invalid column type " + std::string(type_name(actual)) + " at index: " +
                   std::to_string(index) + ", name: " + column_name(index),
               ErrorKind::ColumnType);
}

// sqlite3_column_bytes is called after sqlite3_column_text, so it gives the length of the UTF-8
// form. The view points into SQLite's memory and is checked as UTF-8 before it is returned.
template <>
Result<std::string_view> Row::get<std::string_view>(int index) const {
  auto t = type(index);
  if (!t) return t.error();
  if (*t != Type::Text) return type_error(index, *t);
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt_, index));
  const std::string_view text(reinterpret_cast<const char*>(p), n);
  if (!valid_utf8(text))
    return Error("Invalid UTF-8 text at index: " + std::to_string(index) + ", name: " + column_name(index),
                 ErrorKind::ColumnType);
  return text;
}

template <>
Result<std::string> Row::get<std::string>(int index) const {
  auto text = get<std::string_view>(index);
  if (!text) return text.error();
  return std::string(*text);
}

// A REAL value is a type error here, never truncated; 3.0 stored as REAL fails.
template <>
Result<int64_t> Row::get<int64_t>(int index) const {
  auto t = type(index);
  if (!t) return t.error();
  if (*t != Type::Integer) return type_error(index, *t);
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

// Any nonzero integer is true (2 gives true), and text "1" is a type error.
template <>
Result<bool> Row::get<bool>(int index) const {
  auto v = get<int64_t>(index);
  if (!v) return v.error();
  return *v != 0;
}

template <>
Result<double> Row::get<double>(int index) const {
  auto t = type(index);
  if (!t) return t.error();
  if (*t != Type::Real) return type_error(index, *t);
  return sqlite3_column_double(stmt_, index);
}

// The bytes are copied. A zero-length blob gives an empty Blob whatever pointer SQLite returns,
// because the range p..p+0 is empty.
template <>
Result<Blob> Row::get<Blob>(int index) const {
  auto t = type(index);
  if (!t) return t.error();
  if (*t != Type::Blob) return type_error(index, *t);
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
  size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt_, index));
  return Blob(p, p + n);
}

namespace {
// Only NULL becomes an empty optional. Any other class still goes through the strict getter, so a
// REAL read as optional<int64_t> fails.
template <class T>
Result<std::optional<T>> get_optional(const Row& row, int index) {
  auto t = row.type(index);
  if (!t) return t.error();
  if (*t == Type::Null) return std::optional<T>();
  auto v = row.get<T>(index);
  if (!v) return v.error();
  return std::optional<T>(std::move(v).value());
}
}  // namespace

template <>
Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int index) const {
  return get_optional<std::string>(*this, index);
}
template <>
Result<std::optional<std::string_view>> Row::get<std::optional<std::string_view>>(int index) const {
  return get_optional<std::string_view>(*this, index);
}
template <>
Result<std::optional<int64_t>> Row::get<std::optional<int64_t>>(int index) const {
  return get_optional<int64_t>(*this, index);
}
template <>
Result<std::optional<bool>> Row::get<std::optional<bool>>(int index) const {
  return get_optional<bool>(*this, index);
}
template <>
Result<std::optional<double>> Row::get<std::optional<double>>(int index) const {
  return get_optional<double>(*this, index);
}
template <>
Result<std::optional<Blob>> Row::get<std::optional<Blob>>(int index) const {
  return get_optional<Blob>(*this, index);
}

// ---- Statement ----

namespace detail {

// The statements a connection keeps for the next prepare() of their text.
struct StatementPool {
  // Once kMaxKept statements are idle, further released statements are finalized. A multimap is
  // used because several live statements can share one text, and each can be kept.
  static constexpr std::size_t kMaxKept = 512;
  // Set by finalize_all, so statements that outlive their connection finalize themselves on
  // release.
  bool closed = false;
  std::unordered_multimap<std::string, sqlite3_stmt*> idle;

  void finalize_all() {
    closed = true;
    for (auto& [key, stmt] : idle) sqlite3_finalize(stmt);
    idle.clear();
  }
};

}  // namespace detail

// Before a statement is kept it is reset and its bindings cleared, so the next prepare() gets a
// clean statement and the kept one holds no open read.
void Statement::release() {
  if (!stmt_) return;
  if (pool_ && !pool_->closed && pool_->idle.size() < detail::StatementPool::kMaxKept) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    pool_->idle.emplace(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  pool_.reset();
}

// The target's own statement is released first, so it is not leaked.
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    conn_ = o.conn_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    pool_ = std::move(o.pool_);
    key_ = std::move(o.key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

Error Statement::last_error() const { return engine_error(conn_, SQLITE_ERROR); }

// Resetting first lets a statement be re-bound in the middle of a read, which restarts it. The
// count is the largest ?N, so "?1, ?3" needs 3 params. SQLITE_TRANSIENT makes SQLite copy text and
// blob bytes, so params may be temporaries.
Status Statement::bind(const std::vector<Param>& params) {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  int needed = parameter_count();
  if (static_cast<int>(params.size()) != needed)
    return Error("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                     ", needed " + std::to_string(needed),
                 ErrorKind::ParamCount);
  for (int i = 0; i < needed; ++i) {
    const Param& p = params[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case Param::Kind::Null: rc = sqlite3_bind_null(stmt_, i + 1); break;
      case Param::Kind::Integer: rc = sqlite3_bind_int64(stmt_, i + 1, p.integer()); break;
      case Param::Kind::Real: rc = sqlite3_bind_double(stmt_, i + 1, p.real()); break;
      case Param::Kind::Text:
        rc = sqlite3_bind_text64(stmt_, i + 1, p.text().data(), p.text().size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      case Param::Kind::Blob:
        // An empty vector may have no storage; a null pointer would bind NULL.
        if (p.blob().empty())
          rc = sqlite3_bind_zeroblob(stmt_, i + 1, 0);
        else
          rc = sqlite3_bind_blob64(stmt_, i + 1, p.blob().data(), p.blob().size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return last_error();
  }
  return {};
}

// The error is taken before the reset so the message is the step's own. The reset leaves the
// statement ready for another bind.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = last_error();
  sqlite3_reset(stmt_);
  return e;
}

void Statement::reset() { sqlite3_reset(stmt_); }

// Every row is stepped through and discarded. The change count is read from the connection before
// the reset.
Result<int64_t> Statement::execute(const std::vector<Param>& params) {
  auto b = bind(params);
  if (!b) return b.error();
  for (;;) {
    auto has = step();
    if (!has) return has.error();
    if (!*has) break;
  }
  int64_t changes = sqlite3_changes64(conn_);
  sqlite3_reset(stmt_);
  return changes;
}

// The statement is reset when rows run out and when the visitor fails. On a step error, step() has
// already reset it.
Status Statement::for_each(const std::vector<Param>& params,
                           const std::function<Status(const Row&)>& visit) {
  auto b = bind(params);
  if (!b) return b.error();
  for (;;) {
    auto has = step();
    if (!has) return has.error();
    if (!*has) {
      reset();
      return {};
    }
    auto s = visit(row());
    if (!s) {
      reset();
      return s;
    }
  }
}

// ---- Connection ----

void Connection::close() {
  // Statements are finalized before their connection; one still held
  // elsewhere is finalized when let go.
  if (pool_) pool_->finalize_all();
  // Statements still holding the pool see it closed and finalize on release.
  pool_.reset();
  // sqlite3_close_v2 defers the real close until any statement still alive is finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// The target's own handle is closed first, so it is not leaked.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    pool_ = std::move(o.pool_);
  }
  return *this;
}

Connection::~Connection() { close(); }

Result<Connection> Connection::open_with_flags(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  // NOMUTEX means a connection must not be used from two threads at once. URI lets paths take the
  // file: form.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    Error e = engine_error(db, rc);
    // SQLite can hand back a handle even when the open fails. The error is read from that handle
    // and then the handle is closed.
    if (db) sqlite3_close_v2(db);
    return e;
  }
  // Extended codes let callers tell apart, for example, a unique-constraint failure from other
  // constraint failures.
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.db_ = db;
  c.pool_ = std::make_shared<detail::StatementPool>();
  return c;
}

Result<Connection> Connection::open(const std::string& path) {
  return open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Connection> Connection::open_read_only(const std::string& path) {
  return open_with_flags(path, SQLITE_OPEN_READONLY);
}

Status Connection::execute_batch(std::string_view sql) {
  // The copy supplies the terminating NUL that sqlite3_exec needs.
  std::string text(sql);
  char* err = nullptr;
  // Statements run in order and stop at the first error; those before it stay applied.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e(err ? err : sqlite3_errmsg(db_), ErrorKind::Sqlite, sqlite3_extended_errcode(db_));
    sqlite3_free(err);
    return e;
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (pool_) {
    // The lookup matches the exact text, so a text differing only in whitespace is prepared anew.
    if (auto kept = pool_->idle.find(key); kept != pool_->idle.end()) {
      sqlite3_stmt* stmt = kept->second;
      pool_->idle.erase(kept);
      return Statement(db_, stmt, pool_, std::move(key));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of the text is compiled; any tail after it is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return engine_error(db_, rc);
  }
  // An empty or comment-only text prepares successfully but gives no statement.
  if (!stmt) return Error("Statement is empty", ErrorKind::Other);
  return Statement(db_, stmt, pool_, std::move(key));
}

Result<int64_t> Connection::execute(std::string_view sql, const std::vector<Param>& params) {
  auto st = prepare(sql);
  if (!st) return st.error();
  // The statement returns to the pool when it leaves this scope.
  return st->execute(params);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Autocommit off means a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
Error Connection::last_error() const { return engine_error(db_, SQLITE_ERROR); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // The BEGIN goes through prepare() and so through the pool, like any statement.
  auto s = conn.execute("BEGIN IMMEDIATE");
  if (!s) return s.error();
  return Transaction(&conn);
}

// Does nothing once commit() or rollback() has finished the transaction.
Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!conn_) return Error("Transaction already finished");
  auto s = conn_->execute("COMMIT");
  // A failed COMMIT, such as a busy one, can leave the transaction open, and the rollback ends it.
  if (!s) {
    rollback();
    return s.error();
  }
  // A null conn_ marks the transaction finished, so the destructor does nothing.
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // Some errors end the transaction on their own, and ROLLBACK with none open would fail, so it is
  // only sent while one is open. Its result is ignored.
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace kv::sql
