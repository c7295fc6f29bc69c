/*
 * Tests that reading and saving a workspace's print-station settings go through an in-memory
 * store. `read` returns the settings list as JSON, where index 0 is BAR and index 1 is COZINHA, in
 * the order the first test checks. `save` requires success and a null result. `fail_station`
 * writes an error and a far-future retry time straight into the table, so a later save can be seen
 * clearing them.
 */
#include <gtest/gtest.h>

#include "print_test_db.h"
#include "printing/print_tables.h"
#include "printing/station_settings_commands.h"
#include "store/fixed_clock.h"

namespace kv::printing {
namespace {

using kv::testing::FixedClock;
using nlohmann::json;
using testing::count_rows;
using testing::memory_db;
using testing::station_column;

// Any non-empty enabled_since only marks the station as switched on; the tests show that the
// stored time comes from the clock, never from this text.
StationSettings settings(Station station, std::string printer, bool enabled) {
  StationSettings s;
  s.station = station;
  s.printer = std::move(printer);
  if (enabled) s.enabled_since = "qualquer valor";
  return s;
}

class StationSettingsTest : public ::testing::Test {
 protected:
  json read(const std::string& workspace) {
    auto out = desktop_print_settings(db, workspace);
    EXPECT_TRUE(out.ok()) << out.error().message;
    return out.ok() ? json::parse(out->dump()) : json();
  }
  void save(const std::string& workspace, const StationSettings& s) {
    auto out = desktop_print_save_station(db, workspace, s);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(out->is_null());
  }
  // Parameters bind in order: ?1 is the workspace, ?2 the station's text and ?3 the error.
  void fail_station(const std::string& workspace, Station station, const std::string& text) {
    ASSERT_TRUE(db.with([&](sql::Connection& c) -> Status {
                    auto n = c.execute(
                        "UPDATE local_print_stations SET last_error = ?3, retry_after = '2999-01-01T00:00:00.000Z' "
                        "WHERE workspace = ?1 AND station = ?2",
                        {workspace, station_text(station), text});
                    if (!n) return n.error();
                    return {};
                  }).ok());
  }

  LocalDb db = memory_db();
};

TEST_F(StationSettingsTest, ANewWorkspaceReadsBothStationsOffAndCreatesTheTables) {
  auto settings = desktop_print_settings(db, "loja");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->dump(),
            R"([{"station":"BAR","printer":"","enabledSince":null,"lastError":null},)"
            R"({"station":"COZINHA","printer":"","enabledSince":null,"lastError":null}])");
  EXPECT_EQ(count_rows(db, "local_print_stations"), 0);
  EXPECT_EQ(count_rows(db, "local_print_items"), 0);
}

// The printer of only blanks is refused when switching on. The expected -1, against the 0 that a
// read leaves, shows that the refused save did not even create the tables.
TEST_F(StationSettingsTest, SwitchingOnNeedsAPrinterButSwitchingOffDoesNot) {
  auto refused = desktop_print_save_station(db, "loja", settings(Station::Bar, "   ", true));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Escolha uma impressora para ativar a impressão automática.");
  EXPECT_EQ(count_rows(db, "local_print_stations"), -1) << "nothing touched the store, not even the tables";

  save("loja", settings(Station::Bar, "", false));
  auto bar = read("loja")[0];
  EXPECT_EQ(bar["printer"], "");
  EXPECT_TRUE(bar["enabledSince"].is_null());
}

// Each clock lives only in its own block, so every save is stamped with a known time. The second
// save, while already on, keeps the 10:00 stamp; switching off and on again takes 12:30.
TEST_F(StationSettingsTest, TheEnabledTimeIsKeptWhileOnAndRenewedWhenSwitchedOnAgain) {
  {
    FixedClock clock("2026-03-01T10:00:00.000Z");
    save("loja", settings(Station::Cozinha, "Epson", true));
  }
  {
    FixedClock clock("2026-03-01T11:00:00.000Z");
    save("loja", settings(Station::Cozinha, "Bematech", true));
  }
  auto cozinha = read("loja")[1];
  EXPECT_EQ(cozinha["printer"], "Bematech");
  EXPECT_EQ(cozinha["enabledSince"], "2026-03-01T10:00:00.000Z") << "the page's own value is never stored";

  save("loja", settings(Station::Cozinha, "Bematech", false));
  EXPECT_TRUE(read("loja")[1]["enabledSince"].is_null());
  {
    FixedClock clock("2026-03-01T12:30:00.000Z");
    save("loja", settings(Station::Cozinha, "Bematech", true));
  }
  EXPECT_EQ(read("loja")[1]["enabledSince"], "2026-03-01T12:30:00.000Z");
}

TEST_F(StationSettingsTest, ASaveClearsTheErrorAndWaitOfThatStationOnly) {
  // Both workspaces get the same errors, so the checks can show that the save touches only loja's
  // BAR.
  for (const char* ws : {"loja", "outra"}) {
    save(ws, settings(Station::Bar, "P", true));
    save(ws, settings(Station::Cozinha, "Q", true));
    fail_station(ws, Station::Bar, "falha bar");
    fail_station(ws, Station::Cozinha, "falha cozinha");
  }
  // The padding and the page's last_error test that the printer is stored unchanged and that the
  // sent error is ignored.
  StationSettings again = settings(Station::Bar, "  P  ", true);
  again.last_error = "ignorado";
  save("loja", again);

  EXPECT_FALSE(station_column(db, "loja", "BAR", "last_error"));
  EXPECT_FALSE(station_column(db, "loja", "BAR", "retry_after"));
  EXPECT_EQ(station_column(db, "loja", "BAR", "printer"), "  P  ") << "stored exactly as sent";
  EXPECT_EQ(station_column(db, "loja", "COZINHA", "last_error"), "falha cozinha");
  EXPECT_TRUE(station_column(db, "loja", "COZINHA", "retry_after"));
  EXPECT_EQ(station_column(db, "outra", "BAR", "last_error"), "falha bar");
  EXPECT_EQ(read("loja")[1]["lastError"], "falha cozinha");
}

TEST_F(StationSettingsTest, StoreFailuresAreTheCommandsError) {
  // A view under the table's name makes the commands' queries on it fail, so both read and save
  // must report the store's error.
  ASSERT_TRUE(db.with([](sql::Connection& c) { return c.execute_batch("CREATE VIEW local_print_stations AS SELECT 1"); })
                  .ok());
  auto read_out = desktop_print_settings(db, "loja");
  ASSERT_FALSE(read_out.ok());
  EXPECT_FALSE(read_out.error().message.empty());
  EXPECT_FALSE(desktop_print_save_station(db, "loja", settings(Station::Bar, "P", true)).ok());
}

}  // namespace
}  // namespace kv::printing
