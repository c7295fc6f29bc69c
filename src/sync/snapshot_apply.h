// apply_remote_snapshot: writes a snapshot of one arena pulled from the
// remote service into the local store, in one transaction.
//
// The headline rule: a local row whose entity still has a pending outbox
// operation carries a change the service has not accepted yet, so a pull
// never overwrites or deletes it. That covers the rows a delete would reach
// by cascade (an order keeps itself and its items and payments while any of
// them is pending; a deleted staff user's pending time-clock entries stay),
// the staff account that holds a username the snapshot gives to another id,
// and every booking of a reservation code whose group payment is pending.
// Operations parked after repeated rejections no longer protect anything.
//
// The remote does not always say which booking a court line charges: a
// pulled line that names none (or names it with a blank text) keeps the one
// it records here, and once the snapshot's bookings are written every court
// line that records none is matched among the bookings linked to its
// comanda (store/court_line_matching.h), whenever it arrived.
//
// When the outbox is empty, every local arena other than the snapshot's is
// removed with all its rows first, in the same transaction. Returns the
// notices of pending table alerts seen for the first time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/local_db.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct NewAlertNotice {
  std::string id;
  std::string kind;
  std::string title;
  std::string body;
};

inline constexpr const char* kDefaultAlertTitle = "Novo aviso no Kivrotan";

// Runs on a connection whose store lock the caller holds.
Result<std::vector<NewAlertNotice>> apply_remote_snapshot(sql::Connection& conn, const nlohmann::json& snapshot);

// Told, under the store lock and right after the apply commits, that the
// pull left the signed-in user inactive or absent: a staff session was
// stored before it, and after it the session does not hold that same user,
// existing and active. The local session itself stays, stale (the staff
// gate answers "Sessão expirada"), until someone signs in or out.
using StaffSessionEnded = std::function<void()>;

// Takes the store lock and applies the snapshot; then, still under the lock,
// calls `on_staff_session_ended` when the pull left the signed-in user
// inactive or absent.
Result<std::vector<NewAlertNotice>> run_apply_remote_snapshot(const LocalDb& db, const nlohmann::json& snapshot,
                                                              const StaffSessionEnded& on_staff_session_ended = {});

// The notification texts of a new alert element.
std::string alert_notice_title(const nlohmann::json& alert);
std::string alert_notice_body(const nlohmann::json& alert);

}  // namespace kv
