// End to end: the queue, the runner kivrotan-print and a private CUPS
// scheduler whose one queue captures each job as a PDF file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "print_test_db.h"
#include "printing/print_protocol.h"
#include "printing/print_queue.h"
#include "printing/print_tables.h"
#include "printing/runner/cups_printers.h"
#include "printing/station_settings_commands.h"
#include "private_cups.h"
#include "store/dates.h"
#include "store/fixed_clock.h"

namespace kv::printing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(CupsPrinting, ATicketComesOutOfThePrinterOnceAndAnUnknownPrinterIsRefusedBeforeSpooling) {
  testing::PrivateCups cups;
  ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
  PrintRunner runner = program_print_runner({KIVROTAN_PRINT_RUNNER, 25s});

  // Only the queue that prints on paper is offered.
  auto listed = list_printers(runner);
  ASSERT_TRUE(listed.ok()) << listed.failure.message;
  EXPECT_EQ(*listed.reply, json::array({"Bobina", "Captura"}));

  LocalDb db = testing::memory_db();
  ASSERT_TRUE(desktop_print_save_station(db, "loja", {Station::Bar, "captura", std::string("on"), std::nullopt}).ok());
  const std::string ordered_at = now_rfc3339();  // the station was switched on before
  Ticket ticket{Station::Bar,
                "Mesa 12 - Comanda 3",
                {TicketItem{"item-1", ordered_at, 2, "Água com gás", " bem gelada"},
                 TicketItem{"item-2", ordered_at, 1, "Caipirinha de limão", ""}}};
  ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket, ticket}).ok());
  EXPECT_FALSE(testing::station_column(db, "loja", "BAR", "last_error").has_value())
      << *testing::station_column(db, "loja", "BAR", "last_error");

  std::vector<std::filesystem::path> jobs = cups.wait_for_captured(1);
  ASSERT_EQ(jobs.size(), 1u) << cups.log_tail();
  const std::string text = testing::pdf_text(jobs[0]);
  for (const char* expected :
       {"BAR", "Mesa 12 - Comanda 3", "2x Água com gás", "Obs.: bem gelada", "1x Caipirinha de limão"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
  EXPECT_LT(text.find("BAR"), text.find("Mesa 12")) << "the station heads the ticket";

  // A printer the system does not offer: refused before anything spools.
  auto refused = runner(print_request("NaoExiste", Station::Cozinha, {"Mesa 1"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure.message, kPrinterNotUsableText);
  EXPECT_TRUE(refused.failure.retryable);
  for (const char* name : {"Arquivo", " Captura", "Captura "}) {  // a file queue; the name with blanks
    auto not_offered = runner(print_request(name, Station::Cozinha, {"Mesa 1"}));
    ASSERT_FALSE(not_offered.ok()) << name;
    EXPECT_EQ(not_offered.failure.message, kPrinterNotUsableText) << name;
    EXPECT_TRUE(not_offered.failure.retryable) << name;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cups.captured().size(), 1u);
}

// A queue that is offered but refuses the job itself (it does not accept
// jobs, or it prints for other users only): nothing exists in the scheduler,
// so the failure is retryable, the claims are released, the station waits
// 30 s, and the ticket prints once the queue takes jobs again.
TEST(CupsPrinting, AJobTheQueueRefusesIsRetryableAndPrintsOnceTheQueueAccepts) {
  struct Case {
    const char* name;
    std::vector<std::string> refuse, accept;
    std::string reason;
  } cases[] = {
      {"not accepting jobs", {"/usr/sbin/cupsreject", "Captura"}, {"/usr/sbin/cupsaccept", "Captura"},
       "is not accepting jobs"},
      {"for another user only", {"/usr/sbin/lpadmin", "-p", "Captura", "-u", "allow:someoneelse"},
       {"/usr/sbin/lpadmin", "-p", "Captura", "-u", "allow:all"}, "Not allowed to print"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateCups cups;
    ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
    PrintRunner runner = program_print_runner({KIVROTAN_PRINT_RUNNER, 25s});
    ASSERT_EQ(cups.admin(c.refuse), "");

    auto listed = list_printers(runner);
    ASSERT_TRUE(listed.ok()) << listed.failure.message;
    EXPECT_EQ(*listed.reply, json::array({"Bobina", "Captura"})) << "still offered";
    auto refused = runner(print_request("Captura", Station::Bar, {"Mesa 1"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.failure.message.starts_with("A impressora recusou o trabalho: ")) << refused.failure.message;
    EXPECT_NE(refused.failure.message.find(c.reason), std::string::npos) << refused.failure.message;
    EXPECT_TRUE(refused.failure.retryable);

    LocalDb db = testing::memory_db();
    ASSERT_TRUE(desktop_print_save_station(db, "loja", {Station::Bar, "Captura", std::string("on"), std::nullopt}).ok());
    const TimePoint sent_at = now();
    Ticket ticket{Station::Bar, "Mesa 7", {TicketItem{"item-1", format_timestamp(sent_at), 1, "Pastel de carne", ""}}};
    ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
    auto last_error = testing::station_column(db, "loja", "BAR", "last_error");
    ASSERT_TRUE(last_error.has_value());
    EXPECT_TRUE(last_error->starts_with("Falha ao enviar Mesa 7: A impressora recusou o trabalho: ")) << *last_error;
    EXPECT_TRUE(testing::station_column(db, "loja", "BAR", "retry_after").has_value()) << "the station waits";
    EXPECT_EQ(testing::count_rows(db, "local_print_items"), 0) << "the claims are released";

    ASSERT_EQ(cups.admin(c.accept), "");
    ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
    EXPECT_EQ(testing::count_rows(db, "local_print_items"), 0) << "nothing is sent while the station waits";
    {
      kv::testing::FixedClock later(now() + 31s);  // the wait is over
      ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
    }
    EXPECT_FALSE(testing::station_column(db, "loja", "BAR", "last_error").has_value());
    auto jobs = cups.wait_for_captured(1);
    ASSERT_EQ(jobs.size(), 1u) << cups.log_tail();
    EXPECT_NE(testing::pdf_text(jobs[0]).find("1x Pastel de carne"), std::string::npos);
  }
}

// Queue names compare with full Unicode case folding; a name with a NUL in
// it names no queue at all (not the one named by its first part).
TEST(CupsPrinting, PrinterNamesMatchWithUnicodeCaseFoldingAndNeverThroughANul) {
  testing::PrivateCups cups;
  ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
  ASSERT_EQ(cups.add_capture_queue("Acentuação"), "");
  ASSERT_EQ(cups.add_capture_queue("Straße"), "");
  PrintRunner runner = program_print_runner({KIVROTAN_PRINT_RUNNER, 25s});

  std::size_t printed = 0;
  for (const char* name : {"ACENTUAÇÃO", "acentuação", "STRASSE", "strasse"}) {
    auto out = runner(print_request(name, Station::Bar, {std::string("Mesa de ") + name}));
    EXPECT_TRUE(out.ok()) << name << ": " << out.failure.message;
    if (out.ok()) ++printed;
  }
  EXPECT_EQ(cups.wait_for_captured(printed).size(), printed) << cups.log_tail();

  for (const std::string& name : {std::string("Captura\0lixo", 12), std::string("Captura\0", 8)}) {
    auto out = runner(print_request(name, Station::Bar, {"Mesa 1"}));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.failure.message, kPrinterNotUsableText);
    EXPECT_TRUE(out.failure.retryable);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cups.captured().size(), printed);
}

// Tickets are laid out on the printer's own paper, inside the part of it
// that the printer can print on.
TEST(CupsPrinting, TheTicketPageIsThePrintersDefaultPaperAndPrintableArea) {
  testing::PrivateCups cups;
  ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
  auto roll = CupsPrinter::open("bobina");
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  PageGeometry page = roll->page();
  EXPECT_NEAR(page.width, 226.77, 0.1);
  EXPECT_NEAR(page.height, 283.46, 0.1);
  EXPECT_NEAR(page.margin_left, 11.34, 0.1);
  EXPECT_NEAR(page.margin_right, 11.34, 0.1);
  EXPECT_NEAR(page.margin_top, 0, 0.1);
  EXPECT_NEAR(page.margin_bottom, 0, 0.1);

  // A raw queue names no paper: A4, all of it printable.
  auto raw = CupsPrinter::open("Captura");
  ASSERT_TRUE(raw.ok()) << raw.error().message;
  EXPECT_NEAR(raw->page().width, 595.28, 0.1);
  EXPECT_NEAR(raw->page().margin_left, 0, 0.1);
}

}  // namespace
}  // namespace kv::printing
