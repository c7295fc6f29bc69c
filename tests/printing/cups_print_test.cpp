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

  std::vector<std::filesystem::path> jobs;
  for (auto until = std::chrono::steady_clock::now() + 20s; jobs.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    jobs = cups.captured();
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
