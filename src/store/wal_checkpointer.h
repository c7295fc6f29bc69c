// WalCheckpointer: keeps the store's write-ahead log (the "-wal" file) small
// whatever the reads, on a thread and a connection of its own.
//
// SQLite restarts the log only at a moment when no read holds a snapshot in
// it; with reads back to back that moment never comes, and the file would
// grow with every write. So the checkpointer watches every commit of the
// writer (the number of frames in the log):
// - past `passive_frames` it copies into the database what no read still
//   needs (a passive checkpoint, as SQLite would after the commit, but off
//   the writer's thread: a sale never pays for it). The writes that came
//   in while it copied (a few frames) are then copied with the writes held
//   for that moment: with the whole log in the database, the next write
//   starts the log over from its beginning, in the same file, so that under
//   an ordinary load the file neither grows nor needs truncating;
// - past `bound_bytes` it holds the readers' gate so that no new read
//   starts (the reports first, the till only once the reports under way
//   ended: the till never waits for a report, see ReadPools), waits for the
//   reads under way to end, takes the store lock ahead of the writes waiting
//   for it (so no write of this process is under way; at most `lock_wait`
//   for the one under way), copies the whole log into the database and
//   truncates it; then reads go on. No read ever sees half of anything: each
//   keeps its snapshot until it ends, and none starts meanwhile. The writer
//   waits only for the copy, never for a read;
// - unless writes fill the log up to `ceiling_bytes` before the reads under
//   way end (a write rate that fills it during one long report): then the
//   next writes wait for the truncation too (hold_writes_past_ceiling(), at
//   most `drain_limit` and `lock_wait`), so the file stays bounded whatever
//   the rates.
// When the reads do not end within `drain_limit`, the store lock stays taken
// by a write past `lock_wait`, or another process holds the log, the gate is
// let go and the truncation is tried again `retry_after` later; no write
// waits meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/read_pools.h"
#include "store/sqlite.h"
#include "store/store_lock.h"

struct sqlite3;

namespace kv {

struct WalLimits {
  // Past this size the log is truncated (reads pause for the moment).
  std::uint64_t bound_bytes = 16u << 20;
  // Past this size writes wait for the truncation as well.
  std::uint64_t ceiling_bytes = 48u << 20;
  // Past this many frames a passive checkpoint runs (SQLite's own default).
  int passive_frames = 1000;
  // What the passive copy left behind that is copied with the writes held:
  // at most this many frames (more is a read's snapshot, not the writes
  // that came in meanwhile), waiting at most `tail_lock_wait` for the store.
  int tail_frames = 128;
  std::chrono::milliseconds tail_lock_wait{5};
  std::chrono::milliseconds drain_limit{5000};
  std::chrono::milliseconds lock_wait{250};
  std::chrono::milliseconds retry_after{1000};
};

class WalCheckpointer {
 public:
  // `writer` is the store's writing connection (its commits are watched),
  // `own` a read-write connection used for checkpoints only, `store_lock`
  // the lock the writer is used under, `readers` the gate.
  WalCheckpointer(sql::Connection& writer, sql::Connection own, StoreLock& store_lock, ReadPools& readers,
                  const WalLimits& limits);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // close(); the writer must not be in use.
  ~WalCheckpointer();

  // Ends the thread, after the checkpoint under way if any, and lets the
  // writes waiting at the ceiling go; the writer is still watched (a commit
  // then only notes its frames) until close().
  void stop();
  // stop(), then stops watching the writer and closes the own connection;
  // the writer must not be in use.
  void close();

  // Called before a write takes the store lock: returns at once, unless the
  // log is past its ceiling; then waits until it was truncated (or the
  // attempt failed), at most drain_limit + lock_wait.
  void hold_writes_past_ceiling() {
    if (over_ceiling_.load(std::memory_order_acquire)) wait_below_ceiling();
  }

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int frames);
  void wait_below_ceiling();
  // Lets the writes waiting at the ceiling go.
  void below_ceiling();
  void run();
  void copy_log();
  // One truncation; false when it could not be done now.
  bool truncate_log();

  sql::Connection& writer_;
  sql::Connection own_;
  StoreLock& store_lock_;
  ReadPools& readers_;
  const WalLimits limits_;
  int bound_frames_ = 0;
  // How many times the log started over (a commit that left fewer frames
  // than the one before), counted by the writer's commits.
  std::atomic<std::uint64_t> restarts_{0};
  int last_frames_ = 0;  // writer's thread only
  // The log's length and restarts_ at the last copy with the writes held: a
  // read's snapshot that kept the log from starting over is not waited for
  // again before another `passive_frames` were written. Checkpointer thread
  // only.
  int tail_copied_at_ = 0;
  std::uint64_t tail_restarts_ = ~std::uint64_t{0};
  int ceiling_frames_ = 0;
  std::atomic<bool> over_ceiling_{false};
  // After a failed truncation, until the next try: writes never wait then.
  std::atomic<std::int64_t> retry_at_{0};  // steady clock, nanoseconds

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ceiling_left_;
  bool copy_wanted_ = false;
  bool truncate_wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kv
