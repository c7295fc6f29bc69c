/*
 * Implements the two connection sets and the checkpoint gate, all guarded by one mutex and one
 * condition variable. lend takes an idle pointer from the set that lending_set picks and counts it
 * in out, and the Lease destructor hands it back through give_back. hold_until_idle sets held on
 * each set in turn, which blocks lend, and waits for out to drop to zero. release or a failed hold
 * clears both flags. waiting_ counts the threads parked on changed_, so a notify is skipped when
 * nobody waits.
 */
#include "store/read_pools.h"

#include <utility>

namespace kv {

ReadPools::ReadPools(std::vector<sql::Connection> till, std::vector<sql::Connection> reports) {
  till_.connections = std::move(till);
  reports_.connections = std::move(reports);
  // idle keeps pointers into the connections vectors, which are never resized afterwards, so the
  // pointers stay valid.
  for (Set* set : {&till_, &reports_})
    for (auto& conn : set->connections) set->idle.push_back(&conn);
}

// The source is emptied, so its destructor gives nothing back and a connection is returned only
// once.
ReadPools::Lease::Lease(Lease&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), set_(std::exchange(o.set_, nullptr)), conn_(std::exchange(o.conn_, nullptr)) {}

ReadPools::Lease::~Lease() {
  if (conn_) owner_->give_back(*set_, conn_);
}

ReadPools::Lease ReadPools::lend(ReadPool pool) {
  Set& set = lending_set(pool);
  std::unique_lock lock(mutex_);
  // A held set lends nothing even when a connection is idle, so a checkpoint's wait cannot be
  // prolonged by new reads.
  auto may_lend = [&] { return shut_ || (!set.held && !set.idle.empty()); };
  if (!may_lend()) {
    ++waiting_;
    changed_.wait(lock, may_lend);
    --waiting_;
  }
  // After shut, the caller gets an empty Lease even if a connection is idle.
  if (shut_) return {};
  sql::Connection* conn = set.idle.back();
  set.idle.pop_back();
  ++set.out;
  return Lease(this, &set, conn);
}

void ReadPools::give_back(Set& set, sql::Connection* conn) {
  std::lock_guard lock(mutex_);
  set.idle.push_back(conn);
  --set.out;
  // notify_all is used because callers waiting on different sets and predicates share one
  // condition variable.
  if (waiting_ > 0) changed_.notify_all();
}

bool ReadPools::hold_until_idle(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::unique_lock lock(mutex_);
  bool idle = !shut_;
  ++waiting_;
  // The reports first: the till reads on while they end.
  for (Set* set : {&reports_, &till_}) {
    if (!idle) break;
    set->held = true;
    // wait_until returns the predicate's value at the deadline. A shut during the wait counts as
    // failure, which stops the loop.
    idle = changed_.wait_until(lock, deadline, [&] { return set->out == 0 || shut_; }) && !shut_;
  }
  --waiting_;
  if (idle) return true;
  // Both flags are cleared even when only the reports' set was held before the limit passed.
  reports_.held = till_.held = false;
  if (waiting_ > 0) changed_.notify_all();
  return false;
}

void ReadPools::release() {
  std::lock_guard lock(mutex_);
  reports_.held = till_.held = false;
  if (waiting_ > 0) changed_.notify_all();
}

void ReadPools::shut() {
  std::lock_guard lock(mutex_);
  shut_ = true;
  if (waiting_ > 0) changed_.notify_all();
}

bool ReadPools::wait_idle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  const bool idle = changed_.wait_until(lock, deadline, [&] { return till_.out == 0 && reports_.out == 0; });
  --waiting_;
  return idle;
}

void ReadPools::close_all() {
  std::lock_guard lock(mutex_);
  for (Set* set : {&till_, &reports_}) {
    set->idle.clear();
    for (auto& conn : set->connections) conn = sql::Connection();
  }
}

}  // namespace kv
