// The real program, started on a store that a previous run left in the
// middle of a print: the claims it never saw end are released at start-up,
// the claims whose outcome was recorded stay; and the claims of a run that
// goes on stay until that run has ended.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "printing/claiming_run.h"
#include "printing/print_queue.h"
#include "printing/print_tables.h"
#include "shell/app/program_fixture.h"
#include "store/dates.h"
#include "store/open_local_db.h"

namespace {

using namespace kv;
using namespace kv::printing;
namespace fs = std::filesystem;

std::vector<std::string> claimed_items(const LocalDb& db) {
  auto ids = db.with([](sql::Connection& c) {
    return c.query_map<std::string>("SELECT item_id FROM local_print_items ORDER BY item_id", {},
                                    [](const sql::Row& r) { return r.get<std::string>(0); });
  });
  EXPECT_TRUE(ids.ok()) << ids.error().message;
  return ids.ok() ? *ids : std::vector<std::string>{};
}

// Starts the program on `home`, stops it with SIGTERM; what it printed.
std::string start_and_stop(const fs::path& home) {
  kvtest::Program program(home);
  EXPECT_NE(program.wait_for_port(), 0) << program.out() << program.err();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
  return program.out();
}

TEST(ProgramPrintClaims, StartUpReleasesTheClaimsAPreviousRunLeftUnderWay) {
  const fs::path home = kvtest::make_temp_dir("home");
  const fs::path data_dir = home / "data" / build::kIdentifier;
  {
    // The previous run: "Mesa 1" printed, "Mesa 2" failed once it may have
    // reached the printer, "Mesa 3" was claimed and printing when it died.
    auto db = open_local_db(data_dir);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(save_print_station(*db, "loja", {Station::Bar, "Epson", std::string("on"), std::nullopt}).ok());
    const std::string at = now_rfc3339();
    auto ticket = [&](const std::string& reference, const std::string& item) {
      return Ticket{Station::Bar, reference, {TicketItem{item, at, 1, "Chope", ""}}};
    };
    PrintRunner runner = [](const nlohmann::json& request) {
      if (request["lines"][0] == "Mesa 1") return PrintOutcome::success(true);
      return PrintOutcome::failed("O sistema de impressão não confirmou o trabalho", false);
    };
    ASSERT_TRUE(print_ticket_batch(*db, runner, "loja", {ticket("Mesa 1", "a"), ticket("Mesa 2", "b")}).ok());
    auto under_way = claim_ticket_items(*db, "loja", ticket("Mesa 3", "c"));
    ASSERT_TRUE(under_way.ok() && under_way->has_value());
    ASSERT_EQ(claimed_items(*db), (std::vector<std::string>{"a", "b", "c"}));
  }

  const std::string out = start_and_stop(home);
  EXPECT_NE(out.find("Impressões interrompidas liberadas: 1"), std::string::npos) << out;

  auto db = open_local_db(data_dir);
  ASSERT_TRUE(db.ok()) << db.error().message;
  EXPECT_EQ(claimed_items(*db), (std::vector<std::string>{"a", "b"}));
  fs::remove_all(home);
}

// Another program on the same data folder that the single-instance endpoint
// does not reach (another network namespace: a sandbox, a container sharing
// the home folder) is printing a ticket: the program's start leaves that
// claim alone; once the other program is gone, the next start releases it.
TEST(ProgramPrintClaims, AClaimOfARunThatGoesOnIsKeptByTheStartAndReleasedOnceThatRunIsGone) {
  const fs::path home = kvtest::make_temp_dir("home");
  const fs::path data_dir = home / "data" / build::kIdentifier;
  {
    auto db = open_local_db(data_dir);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(save_print_station(*db, "loja", {Station::Bar, "Epson", std::string("on"), std::nullopt}).ok());
  }
  const Ticket ticket{Station::Bar, "Mesa 4", {TicketItem{"d", now_rfc3339(), 1, "Chope", ""}}};

  printing::testing::ClaimingRun other(data_dir, data_dir / kDatabaseFileName, "loja", ticket);
  ASSERT_TRUE(other.started()) << "the other program made no claim";

  std::string out = start_and_stop(home);
  EXPECT_EQ(out.find("Impressões interrompidas liberadas"), std::string::npos) << out;
  {
    auto db = open_local_db(data_dir);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(claimed_items(*db), std::vector<std::string>{"d"}) << "released while another run prints it";
  }

  other.kill();
  out = start_and_stop(home);
  EXPECT_NE(out.find("Impressões interrompidas liberadas: 1"), std::string::npos) << out;
  auto db = open_local_db(data_dir);
  ASSERT_TRUE(db.ok()) << db.error().message;
  EXPECT_TRUE(claimed_items(*db).empty());
  fs::remove_all(home);
}

}  // namespace
