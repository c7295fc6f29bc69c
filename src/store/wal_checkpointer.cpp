#include "store/wal_checkpointer.h"

#include <sqlite3.h>

#include <algorithm>

namespace kv {

namespace {
using SteadyClock = std::chrono::steady_clock;
// A frame of the log: a page and its 24-byte header; the file adds 32 bytes.
constexpr std::uint64_t kFrameHeaderBytes = 24;
constexpr std::uint64_t kLogHeaderBytes = 32;
}  // namespace

WalCheckpointer::WalCheckpointer(sql::Connection& writer, sql::Connection own, StoreLock& store_lock,
                                 ReadPools& readers, const WalLimits& limits)
    : writer_(writer), own_(std::move(own)), store_lock_(store_lock), readers_(readers), limits_(limits) {
  // A first read opens the log on this connection; until then a checkpoint
  // through it does nothing.
  (void)own_.execute_batch("SELECT COUNT(*) FROM sqlite_master");
  auto page = own_.query_row<int64_t>("PRAGMA page_size", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  const std::uint64_t frame = static_cast<std::uint64_t>(page && *page > 0 ? *page : 4096) + kFrameHeaderBytes;
  const std::uint64_t room = limits_.bound_bytes > kLogHeaderBytes ? limits_.bound_bytes - kLogHeaderBytes : 0;
  bound_frames_ = static_cast<int>(std::clamp<std::uint64_t>(room / frame, 1, 1u << 30));
  const std::uint64_t ceiling = std::max(limits_.ceiling_bytes, limits_.bound_bytes);
  ceiling_frames_ = static_cast<int>(
      std::clamp<std::uint64_t>((ceiling > kLogHeaderBytes ? ceiling - kLogHeaderBytes : 0) / frame, 1, 1u << 30));
  // Only another process can hold the log's locks while the store lock is
  // taken: wait for it briefly, the gate is held meanwhile.
  sqlite3_busy_timeout(own_.handle(), static_cast<int>(limits_.lock_wait.count()));
  sqlite3_wal_hook(writer_.handle(), &WalCheckpointer::on_commit, this);
  thread_ = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer() { close(); }

void WalCheckpointer::close() {
  stop();
  if (writer_.handle()) sqlite3_wal_hook(writer_.handle(), nullptr, nullptr);
  own_ = sql::Connection();
}

void WalCheckpointer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    over_ceiling_.store(false, std::memory_order_release);
  }
  wake_.notify_all();
  ceiling_left_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int WalCheckpointer::on_commit(void* self, sqlite3*, const char*, int frames) {
  auto& me = *static_cast<WalCheckpointer*>(self);
  if (frames < me.last_frames_) me.restarts_.fetch_add(1, std::memory_order_relaxed);
  me.last_frames_ = frames;
  const bool copy = frames >= me.limits_.passive_frames;
  const bool truncate = frames >= me.bound_frames_;
  if (!copy && !truncate) return SQLITE_OK;
  if (frames >= me.ceiling_frames_ &&
      SteadyClock::now().time_since_epoch().count() >= me.retry_at_.load(std::memory_order_relaxed))
    me.over_ceiling_.store(true, std::memory_order_release);
  bool wake = false;
  {
    std::lock_guard lock(me.mutex_);
    wake = (copy && !me.copy_wanted_) || (truncate && !me.truncate_wanted_);
    me.copy_wanted_ = me.copy_wanted_ || copy;
    me.truncate_wanted_ = me.truncate_wanted_ || truncate;
  }
  if (wake) me.wake_.notify_one();
  return SQLITE_OK;
}

void WalCheckpointer::wait_below_ceiling() {
  std::unique_lock lock(mutex_);
  ceiling_left_.wait_for(lock, limits_.drain_limit + limits_.lock_wait,
                         [&] { return !over_ceiling_.load(std::memory_order_acquire) || stopping_; });
}

void WalCheckpointer::below_ceiling() {
  {
    std::lock_guard lock(mutex_);
    over_ceiling_.store(false, std::memory_order_release);
  }
  ceiling_left_.notify_all();
}

void WalCheckpointer::run() {
  SteadyClock::time_point retry_at{};
  std::unique_lock lock(mutex_);
  for (;;) {
    auto may_truncate = [&] { return truncate_wanted_ && SteadyClock::now() >= retry_at; };
    while (!stopping_ && !copy_wanted_ && !may_truncate()) {
      if (truncate_wanted_)
        wake_.wait_until(lock, retry_at);
      else
        wake_.wait(lock);
    }
    if (stopping_) return;
    const bool truncate = may_truncate();
    copy_wanted_ = false;
    if (truncate) truncate_wanted_ = false;
    lock.unlock();
    if (!truncate) {
      copy_log();
      lock.lock();
      continue;
    }
    const bool truncated = truncate_log();
    lock.lock();
    if (truncated) {
      // What the commits asked while the reads ended was done with it.
      copy_wanted_ = truncate_wanted_ = false;
    } else {
      // Asked again by the next commits past the bound, not before then.
      retry_at = SteadyClock::now() + limits_.retry_after;
      retry_at_.store(retry_at.time_since_epoch().count(), std::memory_order_relaxed);
    }
    lock.unlock();
    below_ceiling();
    lock.lock();
  }
}

void WalCheckpointer::copy_log() {
  int log = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(own_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) != SQLITE_OK) return;
  if (log - copied > limits_.tail_frames) return;
  const std::uint64_t restarts = restarts_.load(std::memory_order_relaxed);
  if (restarts == tail_restarts_ && log < tail_copied_at_ + limits_.passive_frames) return;
  // Only the commits made while it copied are left (and those under way):
  // copied with the writes held, the log is whole in the database when the
  // next write begins, and that write starts the log over.
  if (!store_lock_.claim_until(StoreLock::Clock::now() + limits_.tail_lock_wait)) return;
  std::unique_lock store(store_lock_, std::adopt_lock);
  (void)sqlite3_wal_checkpoint_v2(own_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, nullptr);
  tail_copied_at_ = log;
  tail_restarts_ = restarts;
}

bool WalCheckpointer::truncate_log() {
  if (!readers_.hold_until_idle(limits_.drain_limit)) return false;
  bool done = false;
  if (store_lock_.claim_until(StoreLock::Clock::now() + limits_.lock_wait)) {
    std::unique_lock store(store_lock_, std::adopt_lock);
    done = sqlite3_wal_checkpoint_v2(own_.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
  }
  readers_.release();
  return done;
}

}  // namespace kv
