// A program killed while a ticket prints: after the restart's release, the
// ticket prints when it is sent again; the tickets whose outcome was
// recorded before the kill do not print again. The claims of a run that
// goes on are never released, whatever starts meanwhile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "claiming_run.h"
#include "print_test_db.h"
#include "printing/print_queue.h"
#include "printing/print_tables.h"
#include "store/dates.h"
#include "store/program_run.h"
#include "store/temp_dir.h"

namespace kv::printing {
namespace {

using nlohmann::json;

LocalDb file_db(const std::filesystem::path& file) {
  auto conn = sql::Connection::open(file.string());
  EXPECT_TRUE(conn.ok());
  return LocalDb(std::move(conn).value(), file, file.parent_path());
}

std::string reference_of(const json& request) { return request["lines"][0].get<std::string>(); }

TEST(InterruptedPrint, ATicketPrintingWhenTheProgramWasKilledPrintsAfterTheRestart) {
  kv::testing::TempDir dir;
  const auto file = dir / "kivrotan.db";
  {
    LocalDb db = file_db(file);
    ASSERT_TRUE(save_print_station(db, "loja", {Station::Bar, "Epson", std::string("on"), std::nullopt}).ok());
  }
  const std::string at = now_rfc3339();  // ordered once the station was on
  auto ticket = [&](const std::string& reference, std::vector<std::string> ids) {
    Ticket t{Station::Bar, reference, {}};
    for (auto& id : ids) t.items.push_back(TicketItem{id, at, 1, "Chope", ""});
    return t;
  };
  // Printed; failed after it may have reached the printer (kept); printing
  // when the program was killed.
  const std::vector<Ticket> tickets{ticket("Mesa 1", {"a"}), ticket("Mesa 2", {"b"}), ticket("Mesa 3", {"c", "d"})};

  int printing[2];
  ASSERT_EQ(::pipe2(printing, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    if (!begin_program_run(dir.path())) ::_exit(1);
    LocalDb db = file_db(file);
    PrintRunner runner = [&](const json& request) {
      if (reference_of(request) == "Mesa 1") return PrintOutcome::success(true);
      if (reference_of(request) == "Mesa 2")
        return PrintOutcome::failed("Papel configurado sem area de impressao.", false);
      [[maybe_unused]] auto n = ::write(printing[1], "p", 1);
      for (;;) ::pause();  // the print under way when the kill comes
    };
    (void)print_ticket_batch(db, runner, "loja", tickets);
    ::_exit(0);
  }
  ::close(printing[1]);
  pollfd started{printing[0], POLLIN, 0};
  const bool under_way = ::poll(&started, 1, 20000) == 1;
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  ::close(printing[0]);
  ASSERT_TRUE(under_way) << "the killed program never got to Mesa 3";

  // The restart; the killed program's run has ended, whichever instance
  // this is.
  LocalDb db = file_db(file);
  auto released = release_unfinished_print_claims(db, false);
  ASSERT_TRUE(released.ok()) << released.error().message;
  EXPECT_EQ(*released, 2);
  EXPECT_EQ(testing::count_rows(db, "local_print_in_progress"), 0);

  std::vector<json> requests;
  PrintRunner runner = [&](const json& request) {
    requests.push_back(request);
    return PrintOutcome::success(true);
  };
  ASSERT_TRUE(print_ticket_batch(db, runner, "loja", tickets).ok());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["lines"], json::array({"Mesa 3", "1x Chope", "1x Chope"}));
  EXPECT_EQ(testing::count_rows(db, "local_print_in_progress"), 0) << "the outcome ends the job";

  // A second start finds nothing to release.
  auto again = release_unfinished_print_claims(db, true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  ASSERT_TRUE(print_ticket_batch(db, runner, "loja", tickets).ok());
  EXPECT_EQ(requests.size(), 1u);
}

// Another program on the same data folder (in another namespace, where the
// single-instance endpoint does not reach) claimed a ticket and is printing
// it: a start meanwhile leaves the claim alone, even as the running
// instance; once that program is gone (killed), the next start releases it
// and the ticket prints, once.
TEST(InterruptedPrint, AClaimOfARunThatGoesOnIsKeptAndIsReleasedOnceThatRunHasEnded) {
  kv::testing::TempDir dir;
  const auto file = dir / "kivrotan.db";
  {
    LocalDb db = file_db(file);
    ASSERT_TRUE(save_print_station(db, "loja", {Station::Bar, "Epson", std::string("on"), std::nullopt}).ok());
  }
  const Ticket ticket{Station::Bar, "Mesa 6", {TicketItem{"e", now_rfc3339(), 1, "Chope", ""}}};

  testing::ClaimingRun other(dir.path(), file, "loja", ticket);
  ASSERT_TRUE(other.started()) << "the other program made no claim";

  LocalDb db = file_db(file);
  int printed = 0;
  PrintRunner runner = [&](const json&) {
    ++printed;
    return PrintOutcome::success(true);
  };
  auto kept = release_unfinished_print_claims(db, true);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(testing::count_rows(db, "local_print_items"), 1);
  ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
  EXPECT_EQ(printed, 0) << "printed beside the program that is printing it";

  other.kill();
  auto released = release_unfinished_print_claims(db, false);
  ASSERT_TRUE(released.ok()) << released.error().message;
  EXPECT_EQ(*released, 1);
  EXPECT_EQ(testing::count_rows(db, "local_print_in_progress"), 0);
  ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
  ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
  EXPECT_EQ(printed, 1);
}

// Claims under way that name no run were made by a program that did not
// record its run: only the running instance releases them (another
// instance may be printing them). The table gets the run column.
TEST(InterruptedPrint, ClaimsThatNameNoRunAreReleasedByTheRunningInstanceOnly) {
  LocalDb db = testing::memory_db();
  ASSERT_TRUE(db.with([](sql::Connection& c) {
                  return c.execute_batch(
                      "CREATE TABLE local_print_items (workspace TEXT NOT NULL, item_id TEXT NOT NULL, "
                      "attempted_at TEXT NOT NULL, PRIMARY KEY (workspace, item_id));"
                      "CREATE TABLE local_print_in_progress (workspace TEXT NOT NULL, item_id TEXT NOT NULL, "
                      "started_at TEXT NOT NULL, PRIMARY KEY (workspace, item_id));"
                      "INSERT INTO local_print_items VALUES ('loja', 'a', '2026-01-02T00:00:00.000Z'), "
                      "('loja', 'b', '2026-01-02T00:00:00.000Z');"
                      "INSERT INTO local_print_in_progress VALUES ('loja', 'b', '2026-01-02T00:00:00.000Z');");
                }).ok());
  auto kept = release_unfinished_print_claims(db, false);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(testing::count_rows(db, "local_print_items"), 2);

  auto released = release_unfinished_print_claims(db, true);
  ASSERT_TRUE(released.ok()) << released.error().message;
  EXPECT_EQ(*released, 1);
  EXPECT_EQ(testing::count_rows(db, "local_print_items"), 1) << "the claim whose outcome was recorded stays";
  EXPECT_EQ(testing::count_rows(db, "local_print_in_progress"), 0);
  auto column = db.with([](sql::Connection& c) {
    return c.query_row<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('local_print_in_progress') "
                                     "WHERE name = 'run_id'",
                                     {}, [](const sql::Row& r) { return r.get<std::int64_t>(0); });
  });
  ASSERT_TRUE(column.ok());
  EXPECT_EQ(*column, 1);
}

// A store whose print tables predate the mark (or that never printed)
// starts without error and gets the mark's table with the next print.
TEST(InterruptedPrint, StoresWithoutTheMarkStartAndPrintAsBefore) {
  LocalDb fresh = testing::memory_db();
  auto none = release_unfinished_print_claims(fresh, true);
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(testing::count_rows(fresh, "local_print_items"), -1) << "no table is made at start-up";

  LocalDb older = testing::memory_db();
  ASSERT_TRUE(older.with([](sql::Connection& c) {
                     return c.execute_batch(
                         "CREATE TABLE local_print_stations (workspace TEXT NOT NULL, station TEXT NOT NULL, "
                         "printer TEXT NOT NULL, enabled_since TEXT, last_error TEXT, retry_after TEXT, "
                         "PRIMARY KEY (workspace, station));"
                         "CREATE TABLE local_print_items (workspace TEXT NOT NULL, item_id TEXT NOT NULL, "
                         "attempted_at TEXT NOT NULL, PRIMARY KEY (workspace, item_id));"
                         "INSERT INTO local_print_stations VALUES ('loja', 'BAR', 'Epson', "
                         "'2026-01-01T00:00:00.000Z', NULL, NULL);"
                         "INSERT INTO local_print_items VALUES ('loja', 'antigo', '2026-01-02T00:00:00.000Z');");
                   }).ok());
  auto kept = release_unfinished_print_claims(older, true);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(testing::count_rows(older, "local_print_items"), 1) << "a claim of the older program stays";

  int printed = 0;
  PrintRunner runner = [&](const json&) {
    ++printed;
    return PrintOutcome::success(true);
  };
  Ticket t{Station::Bar,
           "Mesa 5",
           {TicketItem{"antigo", now_rfc3339(), 1, "Chope", ""}, TicketItem{"novo", now_rfc3339(), 1, "Chope", ""}}};
  ASSERT_TRUE(print_ticket_batch(older, runner, "loja", {t}).ok());
  EXPECT_EQ(printed, 1);
  EXPECT_EQ(testing::count_rows(older, "local_print_items"), 2);
  EXPECT_EQ(testing::count_rows(older, "local_print_in_progress"), 0);
}

}  // namespace
}  // namespace kv::printing
