/*
 * Checks how API errors become JSON replies: `api_error` and its staff and string variants build
 * an `{"error": message}` body, `map_error_text` turns prefixed error text into a status and
 * message through a chosen prefix table, and `sqlite_error_text` yields the store's message for an
 * error.
 */
#include "shell/server/api_error.h"

#include <gtest/gtest.h>

#include "shell/server/sqlite_error_text.h"

namespace kv {
namespace {

TEST(ApiErrorTest, BuildsTheErrorObject) {
  auto r = api_error(404, "Endpoint não encontrado.");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"error":"Endpoint não encontrado."})");
  // The staff builders give the same body as the plain ones for the same status and message.
  EXPECT_EQ(staff_api_error_str(401, "x").body, api_error_str(401, "x").body);
  EXPECT_EQ(staff_api_error(409, "y").status, 409);
}

TEST(ErrorMappingTest, MapsOnlyTheTestedPrefixes) {
  const ErrorPrefix only_bad_and_conflict[] = {kBadPrefix, kConflictPrefix};
  // The second field is the fallback status for text matching no prefix: this table uses the
  // domain prefixes but falls back to 404, so "UNIQUE constraint failed: x" gets 404.
  const ErrorMapping kitchen{kDomainPrefixes, 404};
  struct Case {
    const char* text;
    ErrorMapping mapping;
    int status;
    const char* message;
  };
  // A match is exact and at the start: "CONFLICT: com espaço" gives 409 and keeps " com espaço"
  // with its space. Unmatched text, such as "402:x" under the staff table, keeps its whole text
  // and takes the fallback.
  const Case cases[] = {
      {"BAD:Quantidade inválida", kDomainErrors, 400, "Quantidade inválida"},
      {"FORBIDDEN:Sem permissão", kDomainErrors, 403, "Sem permissão"},
      {"NOT_FOUND:Comanda não encontrada", kDomainErrors, 404, "Comanda não encontrada"},
      {"CONFLICT:", kDomainErrors, 409, ""},
      {"CONFLICT: com espaço", kDomainErrors, 409, " com espaço"},
      {"conflict: minúsculo", kDomainErrors, 500, "conflict: minúsculo"},
      {"BAD", kDomainErrors, 500, "BAD"},
      {" BAD:x", kDomainErrors, 500, " BAD:x"},
      {"Lock do banco local interrompido", kDomainErrors, 500, "Lock do banco local interrompido"},
      {"404:Usuário não encontrado", kDomainErrors, 500, "404:Usuário não encontrado"},
      {"FORBIDDEN:x", {only_bad_and_conflict, 500}, 500, "FORBIDDEN:x"},
      {"CONFLICT:x", {only_bad_and_conflict, 500}, 409, "x"},
      {"400:Senha curta", kStaffErrors, 400, "Senha curta"},
      {"401:Faça login", kStaffErrors, 401, "Faça login"},
      {"403:Apenas o dono", kStaffErrors, 403, "Apenas o dono"},
      {"404:", kStaffErrors, 404, ""},
      {"409:Já existe", kStaffErrors, 409, "Já existe"},
      {"402:x", kStaffErrors, 500, "402:x"},
      {"BAD:x", kStaffErrors, 500, "BAD:x"},
      {"UNIQUE constraint failed: x", kitchen, 404, "UNIQUE constraint failed: x"},
      {"BAD:x", kitchen, 400, "x"},
      {"BAD:x", kPlainErrors, 500, "BAD:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = map_error_text(c.text, c.mapping);
    EXPECT_EQ(r.status, c.status);
    // Comparing parsed JSON makes the test independent of how the body escapes accented
    // characters.
    EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"error", c.message}}));
  }
}

TEST(SqliteErrorTextTest, GivesTheStoreMessage) {
  EXPECT_EQ(sqlite_error_text(Error("Query returned no rows", ErrorKind::NoRows)), "Query returned no rows");
  // An empty NoRows message still yields the standard no-rows text.
  EXPECT_EQ(sqlite_error_text(Error("", ErrorKind::NoRows)), "Query returned no rows");
  EXPECT_EQ(sqlite_error_text(Error("UNIQUE constraint failed: staff.email", ErrorKind::Sqlite, 2067)),
            "UNIQUE constraint failed: staff.email");
}

}  // namespace
}  // namespace kv
