// The print queue: tickets become print jobs, and each ticket item is printed
// at most once per workspace.
//
// Before a ticket prints, its items are claimed in local_print_items (an
// insert that a second claim of the same item ignores); only the items
// claimed right then are printed. A station that is off, or that waits after
// a failure, claims and prints nothing; items ordered before the station was
// switched on are never claimed. The outcome is written on the station: a
// success ends a retry wait; a failure stores its text and, when nothing can
// have printed, releases the claims and holds the station back 30 seconds.
// The store lock is taken by each store step alone, never while the runner
// runs.
//
// A claim is marked as under way, in the same transaction, until its job's
// outcome is recorded; the mark names the run of the program that made it
// (store/program_run.h). A program that dies mid-print (killed, crashed,
// power cut) leaves the mark, and its run ends with it; at a later start the
// claims of ended runs are released, so those items print when sent again:
// after a crash an item may print twice, never zero times. The claims of a
// run that goes on (another program on the same data folder, in another
// namespace or container) are left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printing/print_records.h"
#include "printing/print_runner.h"
#include "store/local_db.h"
#include "store/result.h"

namespace kv::printing {

inline constexpr int kRetryWaitSeconds = 30;

struct PrintJob {
  std::string printer;
  std::vector<std::string> lines;     // the reference, then the item lines
  std::vector<std::string> item_ids;  // the claimed items, in ticket order
};

// Claims the ticket's printable items; nullopt when there is nothing to print.
Result<std::optional<PrintJob>> claim_ticket_items(const LocalDb& db, const std::string& workspace,
                                                   const Ticket& ticket);

// Both end the job of the claimed items `item_ids` (they are no longer
// under way).
Status record_print_success(const LocalDb& db, const std::string& workspace, Station station,
                            const std::vector<std::string>& item_ids);

Status record_print_failure(const LocalDb& db, const std::string& workspace, Station station,
                            const std::vector<std::string>& item_ids, bool retryable, const std::string& text,
                            const std::optional<std::string>& retry_after);

// At start-up, before anything prints: releases the claims whose job a run
// of the program never saw end, once that run has ended (nobody holds its
// lock any more); claims whose outcome was recorded stay, and so do those of
// runs that go on. Claims that name no run (made by a program that did not
// record its run) are released only by the running instance
// (`running_instance`). Answers how many claims were released.
Result<std::int64_t> release_unfinished_print_claims(const LocalDb& db, bool running_instance);

// One ticket: claim, print, record. Print failures are recorded, not
// returned; the error is a store failure.
Status print_ticket(const LocalDb& db, const PrintRunner& runner, const std::string& workspace,
                    const Ticket& ticket);

// The tickets in order; the first store failure stops the batch.
Status print_ticket_batch(const LocalDb& db, const PrintRunner& runner, const std::string& workspace,
                          const std::vector<Ticket>& tickets);

}  // namespace kv::printing
