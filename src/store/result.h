// Errors as values: an operation gives either its value or an Error.
//
// Error carries the text that reaches the user or the HTTP answer. Domain
// bodies put their class prefixes ("BAD:", "404:", ...) at the start of the
// message; the store layer adds a kind so callers can tell "no row" apart.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace kv {

enum class ErrorKind {
  Other,        // any failure described by its message alone
  Sqlite,       // the engine reported a failure; code holds its result code
  NoRows,       // a single-row read found no row
  ParamCount,   // wrong number of bound parameters
  ColumnType,   // a column of the wrong storage class
  ColumnIndex,  // a column the statement does not have
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
  int code = 0;  // SQLite extended result code for ErrorKind::Sqlite

  Error() = default;
  Error(std::string msg, ErrorKind k = ErrorKind::Other, int c = 0)
      : message(std::move(msg)), kind(k), code(c) {}
  Error(const char* msg) : message(msg) {}

  bool no_rows() const { return kind == ErrorKind::NoRows; }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(failed_); return err_; }
  Error&& error() && { assert(failed_); return std::move(err_); }

 private:
  Error err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace kv

// Propagates the error of a Result-returning expression, else yields nothing.
#define KV_TRY(expr)                                   \
  do {                                                 \
    auto&& kv_try_result_ = (expr);                    \
    if (!kv_try_result_.ok())                          \
      return std::move(kv_try_result_).error();        \
  } while (0)

// Binds the value of a Result-returning expression to `decl`, or returns its error.
#define KV_CONCAT_INNER_(a, b) a##b
#define KV_CONCAT_(a, b) KV_CONCAT_INNER_(a, b)
#define KV_ASSIGN(decl, expr) KV_ASSIGN_IMPL_(KV_CONCAT_(kv_assign_, __LINE__), decl, expr)
#define KV_ASSIGN_IMPL_(tmp, decl, expr)     \
  auto tmp = (expr);                         \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
