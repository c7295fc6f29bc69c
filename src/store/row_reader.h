// Single-row reads: bind, step once, read the first row.
//
// A single-row read has three outcomes: the value, no row (an Error of kind
// NoRows with the text "Query returned no rows"), or the store's error
// (prepare failure, wrong parameter count, step failure, a column of the
// wrong storage class). Only the first row is ever read, and the statement is
// reset afterwards whatever the outcome so that it can run again.
//
// read_columns reads a row by position into a typed tuple with the strict
// storage classes of sql::Row; TupleReader ties one SQL text to the tuple it
// reads, optionally turned into a small struct of the same field order.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

using Params = std::vector<sql::Param>;

namespace detail {
template <class Tuple, std::size_t... I>
Status read_columns_into(const sql::Row& row, Tuple& out, std::index_sequence<I...>) {
  Status status;
  // Reads column 0, 1, ... in order; the first failing column ends the read.
  (void)((([&] {
            auto v = row.get<std::tuple_element_t<I, Tuple>>(static_cast<int>(I));
            if (!v) {
              status = std::move(v).error();
              return false;
            }
            std::get<I>(out) = std::move(v).value();
            return true;
          }()) &&
          ...));
  return status;
}
}  // namespace detail

// Reads the row's columns 0..N-1 as Cols... (std::string, std::optional<std::string>,
// int64_t, std::optional<int64_t>, bool, ...).
template <class... Cols>
Result<std::tuple<Cols...>> read_columns(const sql::Row& row) {
  std::tuple<Cols...> out;
  auto st = detail::read_columns_into(row, out, std::index_sequence_for<Cols...>{});
  if (!st) return std::move(st).error();
  return out;
}

// Binds params to ?1..?N, steps once and hands the first row to reader.
template <class T>
Result<T> query_row_as(sql::Statement& st, const Params& params,
                       const std::function<Result<T>(const sql::Row&)>& reader) {
  auto out = st.query_row<T>(params, reader);
  st.reset();
  return out;
}

// Prepares sql, runs query_row_as and drops the statement. A failure to
// prepare is the error.
template <class T>
Result<T> query_one_as(sql::Connection& conn, std::string_view sql, const Params& params,
                       const std::function<Result<T>(const sql::Row&)>& reader) {
  auto st = conn.prepare(sql);
  if (!st) return st.error();
  return query_row_as<T>(*st, params, reader);
}

// One reader: its SQL and the typed columns it reads. Out is the tuple itself,
// the single column's type, or an aggregate built from the columns in order.
template <class Out, class... Cols>
struct TupleReader {
  std::string_view sql;

  static Result<Out> read(const sql::Row& row) {
    auto cols = read_columns<Cols...>(row);
    if (!cols) return std::move(cols).error();
    if constexpr (std::is_same_v<Out, std::tuple<Cols...>>) {
      return std::move(cols).value();
    } else {
      return std::make_from_tuple<Out>(std::move(cols).value());
    }
  }

  // With a statement the caller prepared from `sql`.
  Result<Out> operator()(sql::Statement& st, const Params& params) const {
    return query_row_as<Out>(st, params, &TupleReader::read);
  }
  // Prepares `sql` on the connection.
  Result<Out> operator()(sql::Connection& conn, const Params& params = {}) const {
    return query_one_as<Out>(conn, sql, params, &TupleReader::read);
  }
};

}  // namespace kv
