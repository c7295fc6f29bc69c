// ReadPools: the store's read-only connections, in two sets that never wait
// for each other: the till's (the point of sale, the kitchen, the lists a
// screen polls) and the reports' (long reads over a month). A read borrows
// one connection of its set for its whole run (a Lease) and hands it back
// when the lease ends; it waits only while every connection of its set is
// out, or while the gate is held.
//
// The gate is the one moment reads of both sets share: a checkpoint that
// restarts the write-ahead log needs a moment when no read is under way. It
// holds the reports' set first (no new report starts) and waits for the
// reports under way to end, while the till goes on reading; then it holds
// the till's set and waits only for the till's reads under way, which are
// short: the till pauses for those and the checkpoint's work, never for a
// report. Then the gate is let go. The exit shuts it for good: from then on
// no lease is given (an empty Lease). A set without connections of its own
// (reports: 0) borrows the till's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "store/sqlite.h"

namespace kv {

enum class ReadPool { Till, Reports };

class ReadPools {
  struct Set {
    std::vector<sql::Connection> connections;
    std::vector<sql::Connection*> idle;
    std::size_t out = 0;  // leases not yet back
    bool held = false;    // a checkpoint holds the gate of this set
  };

 public:
  using Clock = std::chrono::steady_clock;

  ReadPools(std::vector<sql::Connection> till, std::vector<sql::Connection> reports);
  ReadPools(const ReadPools&) = delete;
  ReadPools& operator=(const ReadPools&) = delete;

  // Connections of the set itself (0 for reports that borrow the till's).
  std::size_t size(ReadPool pool) const { return set_of_own(pool).connections.size(); }
  // No connection at all: reads go through the store lock.
  bool empty() const { return till_.connections.empty() && reports_.connections.empty(); }

  // One connection lent for a read; empty once the gate is shut.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();
    explicit operator bool() const { return conn_ != nullptr; }
    sql::Connection& connection() const { return *conn_; }

   private:
    friend class ReadPools;
    Lease(ReadPools* owner, Set* set, sql::Connection* conn) : owner_(owner), set_(set), conn_(conn) {}
    ReadPools* owner_ = nullptr;
    Set* set_ = nullptr;
    sql::Connection* conn_ = nullptr;
  };

  // Waits for an idle connection of the set while the gate is open.
  Lease lend(ReadPool pool);

  // The checkpoint's moment: holds the gate, the reports' set and then the
  // till's (see above), until no lease is out, at most `limit` in all. True:
  // none is out and the gate stays held until release(). False (the limit
  // passed, or the gate was shut meanwhile): the gate is let go again.
  bool hold_until_idle(std::chrono::milliseconds limit);
  void release();

  // The exit: shuts the gate for good (no lease from now on; callers
  // waiting for one get an empty one, and so does a held gate's wait).
  void shut();
  // Waits until no lease is out, at most until `deadline`. True when none is.
  bool wait_idle(Clock::time_point deadline);
  // Once shut and idle: closes every connection.
  void close_all();

 private:
  const Set& set_of_own(ReadPool pool) const { return pool == ReadPool::Till ? till_ : reports_; }
  Set& lending_set(ReadPool pool) {
    return pool == ReadPool::Reports && !reports_.connections.empty() ? reports_ : till_;
  }
  void give_back(Set& set, sql::Connection* conn);

  std::mutex mutex_;
  std::condition_variable changed_;
  Set till_, reports_;
  std::size_t waiting_ = 0;  // callers waiting on changed_
  bool shut_ = false;        // the exit shut the gate for good
};

}  // namespace kv
