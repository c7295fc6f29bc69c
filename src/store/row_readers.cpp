/*
 * Runs the arena-record read through arena_row_to_json, either on a statement the caller prepared
 * or by preparing kQueryArenaRecordSql with the arena id bound to ?1.
 */
#include "store/row_readers.h"

#include "store/venue_records.h"

namespace kv {

Result<nlohmann::json> query_arena_record(sql::Statement& st, const Params& params) {
  return query_row_as<nlohmann::json>(st, params, &arena_row_to_json);
}

Result<nlohmann::json> query_arena_record(sql::Connection& conn, const std::string& arena_id) {
  return query_one_as<nlohmann::json>(conn, kQueryArenaRecordSql, {arena_id}, &arena_row_to_json);
}

}  // namespace kv
