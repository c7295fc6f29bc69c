/*
 * Tests `print_ticket_batch` over a fresh in-memory store and a fake runner that records each JSON
 * request and returns whatever `answer` holds when it is called. Before each test the fixture
 * turns on the BAR station at a fixed instant. `print` pins the clock for the batch, so each test
 * controls the enabled time, the item times and the retry window. The tests then check which items
 * get claimed and printed, and what ends up in `local_print_items` and in the station's
 * `last_error` and `retry_after` columns.
 */
#include <gtest/gtest.h>

#include "print_test_db.h"
#include "printing/print_queue.h"
#include "printing/print_tables.h"
#include "store/fixed_clock.h"

namespace kv::printing {
namespace {

using kv::testing::FixedClock;
using nlohmann::json;
using testing::count_rows;
using testing::memory_db;
using testing::station_column;

// Instant at which the fixture enables stations; items created before it never print, and the
// default item time comes five minutes after it.
constexpr const char* kEnabledAt = "2026-03-01T10:00:00.000Z";

// Quantity and name are fixed, so each item prints as one "2x Água com gás" line, plus an "Obs.:"
// line when its notes are not blank.
TicketItem item(std::string id, std::string created_at = "2026-03-01T10:05:00.000Z", std::string notes = "") {
  return TicketItem{std::move(id), std::move(created_at), 2, "Água com gás", std::move(notes)};
}

Ticket ticket(Station station, std::string reference, std::vector<TicketItem> items) {
  return Ticket{station, std::move(reference), std::move(items)};
}

// A print queue over a memory store and a runner that records its requests
// and answers what the test says.
class PrintQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { enable(Station::Bar, "Bar-Printer"); }

  // The clock is pinned to `at` while saving, so the "on" setting takes effect from that instant;
  // the case table below shows an item at exactly 10:00:00.000 printing and one a millisecond
  // earlier not.
  void enable(Station station, const std::string& printer, const std::string& at = kEnabledAt) {
    FixedClock clock(at);
    StationSettings s;
    s.station = station;
    s.printer = printer;
    s.enabled_since = "on";
    ASSERT_TRUE(save_print_station(db, "loja", s).ok());
  }
  // The default time is an hour after enabling; the retry test passes explicit times to land
  // either side of the 30-second hold.
  Status print(const std::vector<Ticket>& tickets, const std::string& now = "2026-03-01T11:00:00.000Z") {
    FixedClock clock(now);
    return print_ticket_batch(db, runner, "loja", tickets);
  }
  std::vector<std::string> printed_lines(std::size_t job) const {
    return requests.at(job)["lines"].get<std::vector<std::string>>();
  }

  LocalDb db = memory_db();
  std::vector<json> requests;
  // Tests change this between batches; the runner reads it at call time, not at construction.
  PrintOutcome answer = PrintOutcome::success(true);
  PrintRunner runner = [this](const json& request) {
    requests.push_back(request);
    return answer;
  };
};

TEST_F(PrintQueueTest, EachItemIsPrintedOncePerWorkspace) {
  Ticket t = ticket(Station::Bar, "Mesa 4", {item("a"), item("b", "2026-03-01T10:06:00.000Z", "sem gelo")});
  ASSERT_TRUE(print({t}).ok());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["action"], "print");
  EXPECT_EQ(requests[0]["printer"], "Bar-Printer");
  EXPECT_EQ(requests[0]["station"], "BAR");
  // Each item gets its own line, in order, and the notes of item b follow it as an "Obs.:" line.
  EXPECT_EQ(printed_lines(0), (std::vector<std::string>{"Mesa 4", "2x Água com gás", "2x Água com gás", "Obs.: sem gelo"}));

  // Sent again, alone or with a new item: only the new item prints.
  ASSERT_TRUE(print({t}).ok());
  // Every item is already claimed, so the runner is not called at all.
  EXPECT_EQ(requests.size(), 1u) << "nothing claimed, no job started";
  t.items.push_back(item("c"));
  ASSERT_TRUE(print({t}).ok());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(printed_lines(1), (std::vector<std::string>{"Mesa 4", "2x Água com gás"}));
  // Three claims in total: a, b and c.
  EXPECT_EQ(count_rows(db, "local_print_items"), 3);

  // Another workspace has claims of its own.
  {
    FixedClock clock(kEnabledAt);
    StationSettings s{Station::Bar, "Outra", std::string("on"), std::nullopt};
    ASSERT_TRUE(save_print_station(db, "outra", s).ok());
  }
  // This clock lives until the end of the test, so the print for "outra" happens an hour after
  // that workspace was enabled.
  FixedClock later("2026-03-01T11:00:00.000Z");
  ASSERT_TRUE(print_ticket_batch(db, runner, "outra", {t}).ok());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["printer"], "Outra");
}

TEST_F(PrintQueueTest, AnItemInTwoTicketsGoesToTheFirstStationThatCanPrintIt) {
  enable(Station::Cozinha, "Cozinha-Printer");
  ASSERT_TRUE(print({ticket(Station::Cozinha, "Cozinha 1", {item("x")}),
                     ticket(Station::Bar, "Bar 1", {item("x"), item("y")})})
                  .ok());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["printer"], "Cozinha-Printer");
  // Two lines, the reference and x, because x comes first in the batch; the Bar ticket then prints
  // only y.
  EXPECT_EQ(printed_lines(0).size(), 2u);
  EXPECT_EQ(printed_lines(1), (std::vector<std::string>{"Bar 1", "2x Água com gás"}));
}

TEST_F(PrintQueueTest, StationsOffAndItemsBeforeTheEnabledTimePrintNothing) {
  // COZINHA was never saved: off.
  ASSERT_TRUE(print({ticket(Station::Cozinha, "Cozinha", {item("k")})}).ok());
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(count_rows(db, "local_print_items"), 0);

  struct Case {
    const char* created_at;
    bool printed;
  } cases[] = {
      {"2026-03-01T10:00:00.000Z", true},       // exactly at the enabled time
      {"2026-03-01T09:59:59.999Z", false},      // a millisecond before
      {"2026-03-01T07:00:00-03:00", true},      // the same instant in another offset
      {"2026-03-01 10:00:01Z", true},           // a blank between date and time
      {"2026-03-01t10:00:01z", true},
      {"ontem", false},                         // not a time: never claimed
      {"", false},
  };
  // The counter gives every case a new item id, so a claim made by an earlier case cannot hide a
  // later one.
  int n = 0;
  for (const auto& c : cases) {
    requests.clear();
    ASSERT_TRUE(print({ticket(Station::Bar, "Mesa", {item("i" + std::to_string(++n), c.created_at)})}).ok());
    EXPECT_EQ(requests.size(), c.printed ? 1u : 0u) << c.created_at;
  }
  // Four claims, one for each case marked true; unparsable or empty times are never claimed.
  EXPECT_EQ(count_rows(db, "local_print_items"), 4);
}

TEST_F(PrintQueueTest, NotesLinesKeepTheirBlanksAndBlankNotesAddNone) {
  ASSERT_TRUE(print({ticket(Station::Bar, "Mesa 9",
                            {item("a", "2026-03-01T10:05:00.000Z", "  \t "), item("b", "2026-03-01T10:05:00.000Z", " bem gelada ")})})
                  .ok());
  // Notes made only of blanks add no line; other notes keep their blanks after "Obs.: ".
  EXPECT_EQ(printed_lines(0), (std::vector<std::string>{"Mesa 9", "2x Água com gás", "2x Água com gás", "Obs.:  bem gelada "}));
}

TEST_F(PrintQueueTest, ARetryableFailureReleasesTheItemsAndHoldsTheStation30Seconds) {
  answer = PrintOutcome::failed("A impressora escolhida nao esta disponivel para impressao automatica.", true);
  Ticket t = ticket(Station::Bar, "Mesa 4", {item("a"), item("b")});
  ASSERT_TRUE(print({t, ticket(Station::Bar, "Mesa 5", {item("c")})}, "2026-03-01T11:00:00.000Z").ok());
  // Only Mesa 4 reaches the runner; Mesa 5 on the same station is not attempted after the failure.
  EXPECT_EQ(requests.size(), 1u) << "the station's later tickets wait too";
  EXPECT_EQ(station_column(db, "loja", "BAR", "last_error"),
            "Falha ao enviar Mesa 4: A impressora escolhida nao esta disponivel para impressao automatica.");
  // The hold is 30 seconds past the batch time: 11:00:00.000 + 30 s = 11:00:30.000.
  EXPECT_EQ(station_column(db, "loja", "BAR", "retry_after"), "2026-03-01T11:00:30.000Z");
  EXPECT_EQ(count_rows(db, "local_print_items"), 0);

  answer = PrintOutcome::success(true);
  // 11:00:29.999 is still before `retry_after`; the next call at 11:00:30.001 falls after it.
  ASSERT_TRUE(print({t}, "2026-03-01T11:00:29.999Z").ok());
  EXPECT_EQ(requests.size(), 1u) << "still waiting";
  ASSERT_TRUE(print({t}, "2026-03-01T11:00:30.001Z").ok());
  ASSERT_EQ(requests.size(), 2u);
  // Three lines: the reference and the two released items, which are claimed again.
  EXPECT_EQ(printed_lines(1).size(), 3u);
  EXPECT_FALSE(station_column(db, "loja", "BAR", "last_error")) << "a success after a wait clears the error";
  EXPECT_FALSE(station_column(db, "loja", "BAR", "retry_after"));
}

TEST_F(PrintQueueTest, AFailureThatMayHavePrintedKeepsTheClaims) {
  answer = PrintOutcome::failed("O Windows demorou para responder. Confira a fila de impressão.", false);
  Ticket t = ticket(Station::Bar, "Mesa 4", {item("a")});
  ASSERT_TRUE(print({t}).ok());
  EXPECT_EQ(station_column(db, "loja", "BAR", "last_error"),
            "Falha ao enviar Mesa 4: O Windows demorou para responder. Confira a fila de impressão.");
  EXPECT_FALSE(station_column(db, "loja", "BAR", "retry_after"));
  // The claim for item a stays, so a later send of Mesa 4 prints nothing.
  EXPECT_EQ(count_rows(db, "local_print_items"), 1);

  answer = PrintOutcome::success(true);
  ASSERT_TRUE(print({t}).ok());
  EXPECT_EQ(requests.size(), 1u) << "never printed twice";
  ASSERT_TRUE(print({ticket(Station::Bar, "Mesa 5", {item("b")})}).ok());
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_TRUE(station_column(db, "loja", "BAR", "last_error")) << "kept until the station is saved again";
}

TEST_F(PrintQueueTest, AStoreFailureStopsTheBatchWhereItHappens) {
  std::vector<Ticket> tickets;
  for (int i = 1; i <= 5; ++i)
    tickets.push_back(ticket(Station::Bar, "Mesa " + std::to_string(i), {item("i" + std::to_string(i))}));
  // The third ticket's claim fails in the store.
  runner = [this](const json& request) {
    requests.push_back(request);
    // On the second job the trigger is installed, so the claim insert for the third ticket aborts.
    if (requests.size() == 2) {
      EXPECT_TRUE(db.with([](sql::Connection& c) {
                      return c.execute_batch(
                          "CREATE TRIGGER no_more BEFORE INSERT ON local_print_items "
                          "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;");
                    }).ok());
    }
    return PrintOutcome::success(true);
  };
  auto out = print(tickets);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().message.find("disco cheio"), std::string::npos) << out.error().message;
  EXPECT_EQ(requests.size(), 2u);
  // Only the first two tickets keep their claims.
  EXPECT_EQ(count_rows(db, "local_print_items"), 2) << "the failed claim was rolled back";
}

TEST_F(PrintQueueTest, AnEmptyBatchTouchesNothing) {
  LocalDb fresh = memory_db();
  ASSERT_TRUE(print_ticket_batch(fresh, runner, "loja", {}).ok());
  // -1 means the table does not exist, so an empty batch creates nothing.
  EXPECT_EQ(count_rows(fresh, "local_print_stations"), -1);
  EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace kv::printing
