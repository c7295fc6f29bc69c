// The runner and the queue against a scheduler that fails in the middle of a
// job (tests/printing/scheduler_proxy.h): a ticket counts as printed only on
// the scheduler's word, and the failure names the print system and what
// happened to its connection, never an earlier request's status.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <thread>

#include "print_test_db.h"
#include "printing/print_protocol.h"
#include "printing/print_queue.h"
#include "printing/print_tables.h"
#include "printing/runner/cups_printers.h"
#include "private_cups.h"
#include "scheduler_proxy.h"
#include "store/dates.h"
#include "store/fixed_clock.h"

namespace kv::printing {
namespace {

using namespace std::chrono_literals;
using Fault = testing::SchedulerProxy::Fault;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// No answer to the document and no word on the job afterwards: the runner
// ends with 1 (the job may print), the station shows that the print system
// did not confirm it, and the items stay claimed. The frozen case waits out
// the runner's silence limits (10 s for the job, 3 s for the look-up).
TEST(CupsLostAnswer, ADocumentTheSchedulerNeverConfirmsIsAFailureTheStationShows) {
  struct Case {
    const char* name;
    Fault fault;
    const char* cause;
  } cases[] = {
      {"frozen after the document", Fault::FreezeAfterDocument, kNoAnswerCause},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateCups cups;
    ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
    testing::SchedulerProxy proxy(cups.server(), c.fault);
    ASSERT_TRUE(proxy.listening());
    testing::CupsServerVariable server(proxy.server());

    LocalDb db = testing::memory_db();
    ASSERT_TRUE(save_print_station(db, "loja", {Station::Bar, "Captura", std::string("on"), std::nullopt}).ok());
    Ticket ticket{Station::Bar, "Mesa 9", {TicketItem{"item-1", now_rfc3339(), 1, "Porção de fritas", ""}}};
    ASSERT_TRUE(print_ticket_batch(db, program_print_runner({KIVROTAN_PRINT_RUNNER, 25s}), "loja", {ticket}).ok());
    EXPECT_TRUE(proxy.played());

    auto last_error = testing::station_column(db, "loja", "BAR", "last_error");
    ASSERT_TRUE(last_error.has_value()) << "reported printed";
    EXPECT_EQ(*last_error, std::string("Falha ao enviar Mesa 9: ") + kJobNotConfirmedPrefix + c.cause +
                               kJobNotConfirmedAdvice);
    EXPECT_FALSE(testing::station_column(db, "loja", "BAR", "retry_after").has_value()) << "the job may print";
    EXPECT_EQ(testing::count_rows(db, "local_print_items"), 1) << "the claim is kept";
  }
}

// The answer to the document lost, and the job's state shows it waiting
// without its document: held for the rest of a document that was cut off,
// or held by a queue that holds new jobs (whose reason says nothing of the
// document). Nothing can print: the runner cancels the job and ends with 2,
// the station shows that the print system did not receive the document and
// waits, and once the wait is over the ticket prints, once.
TEST(CupsLostAnswer, AJobTheLookupShowsWithoutItsDocumentIsCancelledAndPrintsOnceAfterTheWait) {
  struct Case {
    const char* name;
    bool holds_new_jobs;
  } cases[] = {
      {"the document cut off", false},
      {"a queue that holds new jobs", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateCups cups;
    ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
    if (c.holds_new_jobs) {
      ASSERT_EQ(cups.admin({"/usr/sbin/lpadmin", "-p", "Captura", "-o", "job-hold-until-default=indefinite"}), "");
    }
    PrintRunner runner = program_print_runner({KIVROTAN_PRINT_RUNNER, 25s});

    LocalDb db = testing::memory_db();
    ASSERT_TRUE(save_print_station(db, "loja", {Station::Bar, "Captura", std::string("on"), std::nullopt}).ok());
    Ticket ticket{Station::Bar, "Mesa 9", {TicketItem{"item-1", now_rfc3339(), 1, "Porção de fritas", ""}}};
    {
      testing::SchedulerProxy proxy(cups.server(), Fault::ResetMidDocument);
      ASSERT_TRUE(proxy.listening());
      testing::CupsServerVariable server(proxy.server());
      ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
      EXPECT_TRUE(proxy.played());
    }
    auto last_error = testing::station_column(db, "loja", "BAR", "last_error");
    ASSERT_TRUE(last_error.has_value()) << "reported printed";
    EXPECT_EQ(*last_error,
              std::string("Falha ao enviar Mesa 9: ") + kDocumentNotReceivedPrefix + kConnectionResetCause);
    EXPECT_TRUE(testing::station_column(db, "loja", "BAR", "retry_after").has_value()) << "the station waits";
    EXPECT_EQ(testing::count_rows(db, "local_print_items"), 0) << "the claim is released";
    EXPECT_EQ(cups.job_states(), std::vector<int>{IPP_JSTATE_CANCELED}) << cups.log_tail();

    if (c.holds_new_jobs) {
      ASSERT_EQ(cups.admin({"/usr/sbin/lpadmin", "-p", "Captura", "-o", "job-hold-until-default=no-hold"}), "");
    }
    testing::CupsServerVariable server(cups.server());
    ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
    EXPECT_EQ(testing::count_rows(db, "local_print_items"), 0) << "nothing is sent while the station waits";
    {
      kv::testing::FixedClock later(now() + 31s);
      ASSERT_TRUE(print_ticket_batch(db, runner, "loja", {ticket}).ok());
    }
    EXPECT_FALSE(testing::station_column(db, "loja", "BAR", "last_error").has_value());
    auto jobs = cups.wait_for_captured(1);
    ASSERT_EQ(jobs.size(), 1u) << cups.log_tail();
    EXPECT_NE(testing::pdf_text(jobs[0]).find("1x Porção de fritas"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(cups.captured().size(), 1u);
    EXPECT_EQ(cups.job_states(), (std::vector<int>{IPP_JSTATE_CANCELED, IPP_JSTATE_COMPLETED}));
  }
}

// The answer to the document lost while the document's end is still on its
// way, the job's state showing it without its document, and the cancel not
// confirmed. What is still on the runner's own connection never reaches the
// scheduler afterwards; what a relay between the two holds still may. The
// runner says the ticket was not printed (2) only when nothing can still
// complete the job, and printed only when the job's state says it has its
// document; otherwise the print system has not confirmed it (1). After the
// program's next step (on 2, sending the ticket again after the wait), the
// relay handing over what it held, and the operator releasing held jobs,
// the ticket has come out once.
TEST(CupsLostAnswer, AJobWithoutItsDocumentWhoseCancelIsNotConfirmedPrintsOnce) {
  using CancelReply = testing::SchedulerProxy::CancelReply;
  enum class Said { Printed, NotReceived, NotConfirmed };
  struct Case {
    const char* name;
    Fault fault;
    CancelReply cancel;
    Said said;
    const char* cause;
    std::size_t tickets;
  } cases[] = {
      {"on the runner's connection, the cancel unanswered", Fault::DocumentEndInFlight, CancelReply::Unanswered,
       Said::NotReceived, kConnectionClosedCause, 1},
      {"on the runner's connection, the cancel refused", Fault::DocumentEndInFlight, CancelReply::Refused,
       Said::NotReceived, kConnectionClosedCause, 1},
      {"on the runner's connection, the cancel's connection closed", Fault::DocumentEndInFlight, CancelReply::Closed,
       Said::NotReceived, kConnectionClosedCause, 1},
      {"held by a relay, handed over before the cancel is refused", Fault::DocumentEndHeldByRelay,
       CancelReply::RefusedOnceTheDocumentIsIn, Said::Printed, "", 1},
      {"held by a relay that leaves the answer unsent, the cancel unanswered",
       Fault::DocumentEndHeldByRelayUnanswered, CancelReply::Unanswered, Said::NotConfirmed, kNoAnswerCause, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateCups cups;
    ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
    testing::SchedulerProxy proxy(cups.server(), c.fault, c.cancel);
    ASSERT_TRUE(proxy.listening());
    PrintOutcome out;
    {
      testing::CupsServerVariable server(proxy.server());
      out = run_print_script({KIVROTAN_PRINT_RUNNER, 25s}, print_request("Captura", Station::Bar, {"Mesa 5"}));
    }
    EXPECT_TRUE(proxy.played());
    switch (c.said) {
      case Said::Printed:
        EXPECT_TRUE(out.ok()) << out.failure.message;
        break;
      case Said::NotReceived:
        ASSERT_FALSE(out.ok()) << "reported printed";
        EXPECT_EQ(out.failure.message, kDocumentNotReceivedPrefix + std::string(c.cause));
        EXPECT_TRUE(out.failure.retryable);
        break;
      case Said::NotConfirmed:
        ASSERT_FALSE(out.ok()) << "reported printed";
        EXPECT_EQ(out.failure.message, kJobNotConfirmedPrefix + std::string(c.cause) + kJobNotConfirmedAdvice);
        EXPECT_FALSE(out.failure.retryable) << "the job may print";
        break;
    }

    proxy.hand_over_held_end();
    if (!out.ok() && out.failure.retryable) {
      testing::CupsServerVariable server(cups.server());
      PrintOutcome again =
          run_print_script({KIVROTAN_PRINT_RUNNER, 25s}, print_request("Captura", Station::Bar, {"Mesa 5"}));
      EXPECT_TRUE(again.ok()) << again.failure.message;
    }
    for (int state : cups.release_held_jobs_and_settle()) EXPECT_GE(state, IPP_JSTATE_CANCELED) << cups.log_tail();
    EXPECT_EQ(cups.captured().size(), c.tickets) << cups.log_tail();
  }
}

// A job cancelled between its creation and its document: the scheduler
// still accepts the document, and says in the same answer that the job is
// cancelled; with that answer lost, the job's state says so. Either way
// nothing printed: the runner ends with 2 and names the cancellation.
TEST(CupsLostAnswer, AJobCancelledBeforeItsDocumentWasNotPrinted) {
  struct Case {
    const char* name;
    Fault fault;
  } cases[] = {
      {"the document's answer says so", Fault::CancelBeforeDocument},
      {"the answer lost, the lookup says so", Fault::CancelThenResetMidDocument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateCups cups;
    ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
    testing::SchedulerProxy proxy(cups.server(), c.fault);
    ASSERT_TRUE(proxy.listening());
    testing::CupsServerVariable server(proxy.server());

    PrintOutcome out =
        run_print_script({KIVROTAN_PRINT_RUNNER, 25s}, print_request("Captura", Station::Bar, {"Mesa 4"}));
    EXPECT_TRUE(proxy.played());
    ASSERT_FALSE(out.ok()) << "reported printed";
    EXPECT_EQ(out.failure.message, kJobCancelledText);
    EXPECT_TRUE(out.failure.retryable) << "nothing can print";
    EXPECT_EQ(cups.job_states(), std::vector<int>{IPP_JSTATE_CANCELED}) << cups.log_tail();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(cups.captured().empty());
  }
}

// The scheduler gone right after it created the job, or while the document
// goes out: the print system is named, with what happened to this
// connection. Whether the runner saw the document go out decides the exit
// code: 2 when it could not send it, 1 when it sent it and got no answer.
TEST(CupsLostAnswer, ASchedulerGoneMidJobIsNamedWithWhatHappenedToTheConnection) {
  for (Fault fault : {Fault::GoneAfterJobCreated, Fault::GoneMidDocument}) {
    SCOPED_TRACE(static_cast<int>(fault));
    testing::PrivateCups cups;
    ASSERT_TRUE(cups.ready()) << cups.error() << "\n" << cups.log_tail();
    testing::SchedulerProxy proxy(cups.server(), fault);
    ASSERT_TRUE(proxy.listening());
    testing::CupsServerVariable server(proxy.server());

    PrintOutcome out =
        run_print_script({KIVROTAN_PRINT_RUNNER, 25s}, print_request("Captura", Station::Bar, {"Mesa 1"}));
    EXPECT_TRUE(proxy.played());
    ASSERT_FALSE(out.ok()) << "reported printed";
    const std::string& message = out.failure.message;
    EXPECT_TRUE(message.starts_with(out.failure.retryable ? kPrintSystemUnavailablePrefix : kJobNotConfirmedPrefix))
        << message;
    EXPECT_TRUE(contains(message, kConnectionClosedCause) || contains(message, kConnectionResetCause)) << message;
    for (const char* stale : {"recusou", "successful-ok", "Broken pipe", "Success"})
      EXPECT_FALSE(contains(message, stale)) << message;
  }
}

}  // namespace
}  // namespace kv::printing
