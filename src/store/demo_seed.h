// Demo data for a new installation.
//
// A fresh database gets a working arena at once: courts, service tables, a
// menu, an open cash register, a comanda in progress, today's agenda, two
// financial entries and one staff account for each of the four roles. All of
// it is written in one transaction, so a failed seed leaves nothing behind
// and the next open seeds again. The demo staff accounts exist only through
// this seed: they are never recreated later (a removed demo owner stays
// removed). The seed queues no outbox operations.
#pragma once

#include <string_view>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kDemoArenaSlug = "quadras-jatoba";
inline constexpr const char* kDemoPixKey = "pix@quadras-jatoba.example";

// Writes the demo rows; the staff accounts get `demo_staff_password`, stored
// only as a hash. Fails with the database's message of the first failing
// statement, and then nothing is written.
Status seed_demo_data(sql::Connection& conn, std::string_view demo_staff_password);

// Demo accounts are created only by the first seed; later callers (staff
// sign-in and listing) that ask for them to be completed change nothing.
Status ensure_demo_staff_accounts(sql::Connection& conn);

}  // namespace kv
