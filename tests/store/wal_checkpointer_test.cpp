// The write-ahead log under reads back to back: it comes back under its
// bound while reads keep running and a writer keeps writing, no read ever
// sees half of a write or misses an acknowledged one, a read under way keeps
// its snapshot (the truncation waits for it, new reads wait for the
// truncation) and the writer does not wait for a read, unless the log
// reaches its ceiling meanwhile. The two read pools never wait for each
// other.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "store/local_db.h"
#include "store/open_local_db.h"
#include "temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Small, so that a few hundred writes pass it many times over.
constexpr std::uintmax_t kBound = 256 << 10;

LocalDbOptions small_log() {
  LocalDbOptions o;
  o.wal.bound_bytes = kBound;
  o.wal.retry_after = 20ms;
  return o;
}

Result<int64_t> probe_rows(sql::Connection& c) {
  return c.query_row<int64_t>("SELECT COUNT(*) FROM probe", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
}

class WalBound : public ::testing::Test {
 protected:
  virtual LocalDbOptions options() const { return small_log(); }

  void SetUp() override {
    auto opened = open_local_db(dir_.path(), options());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db_ = *opened;
    ASSERT_TRUE(db_.with([](sql::Connection& c) {
      return c.execute_batch("CREATE TABLE probe (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
    }).ok());
    // The demo data of the first open is in the log already: the first
    // commit past the bound truncates it.
    if (options().wal.bound_bytes == kBound) ASSERT_TRUE(log_back_under_bound()) << log_size() << " bytes";
  }
  void TearDown() override { db_ = LocalDb(); }

  std::uintmax_t log_size() const {
    std::error_code ec;
    auto n = std::filesystem::file_size(db_.db_path().string() + "-wal", ec);
    return ec ? 0 : n;
  }

  // One transaction of `rows` rows of 1 KiB; OK once committed.
  Status write(int rows) const {
    return db_.with([rows](sql::Connection& c) -> Status {
      KV_ASSIGN(auto tx, sql::Transaction::begin(c));
      for (int i = 0; i < rows; ++i)
        KV_TRY(c.execute("INSERT INTO probe(body) VALUES (hex(randomblob(512)))"));
      return tx.commit();
    });
  }

  // Waits (polling, at most 10 s) until the log is back under the bound.
  bool log_back_under_bound() const {
    const auto deadline = Clock::now() + 10s;
    while (log_size() > kBound && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return log_size() <= kBound;
  }

  testing::TempDir dir_;
  LocalDb db_;
};

TEST_F(WalBound, ComesBackUnderItsBoundWhileReadsRunBackToBack) {
  std::atomic<bool> stop{false}, torn{false}, failed{false};
  std::atomic<int64_t> acknowledged{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      int64_t last = 0;
      while (!stop) {
        auto seen = db_.read([&](sql::Connection& c) -> Result<int64_t> {
          const int64_t floor = acknowledged.load();  // every one of them committed before this snapshot
          KV_ASSIGN(int64_t first, probe_rows(c));
          std::this_thread::sleep_for(1ms);  // a snapshot held a while: reads overlap
          KV_ASSIGN(int64_t again, probe_rows(c));
          if (again != first || first < floor || first % 4 != 0) torn = true;
          return first;
        });
        if (!seen) {
          failed = true;
          break;
        }
        if (*seen < last) torn = true;
        last = *seen;
      }
    });
  }
  // Writes until the log came back under its bound three times (a commit
  // writes about 16 KiB of it: 1,500 of them are some 90 times the bound).
  int returns = 0;
  bool over = false;
  for (int i = 0; i < 1500 && returns < 3 && !failed; ++i) {
    auto written = write(4);
    ASSERT_TRUE(written.ok()) << written.error().message;
    acknowledged += 4;
    if (log_size() > kBound) {
      over = true;
    } else if (over) {
      over = false;
      ++returns;
    }
  }
  const bool came_back = log_back_under_bound();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(returns, 3) << log_size() << " bytes";
  EXPECT_TRUE(came_back) << log_size() << " bytes";
  EXPECT_FALSE(torn);
  EXPECT_FALSE(failed);
  auto rows = db_.read(probe_rows);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, acknowledged.load());
}

TEST_F(WalBound, AReadUnderWayKeepsItsSnapshotAndTheWriterGoesOn) {
  ASSERT_TRUE(write(4).ok());
  std::promise<int64_t> seen_first;
  std::promise<void> may_end;
  auto reading = std::async(std::launch::async, [&] {
    return db_.read([&](sql::Connection& c) -> Result<std::pair<int64_t, int64_t>> {
      KV_ASSIGN(int64_t first, probe_rows(c));
      seen_first.set_value(first);
      may_end.get_future().wait();
      KV_ASSIGN(int64_t again, probe_rows(c));
      return std::make_pair(first, again);
    });
  });
  EXPECT_EQ(seen_first.get_future().get(), 4);

  // The writer passes the bound several times over while the read holds its
  // snapshot: it never waits for the read, and the log waits for it.
  int64_t written = 4;
  while (log_size() < 3 * kBound) {
    ASSERT_TRUE(write(4).ok());
    written += 4;
  }
  // A read that starts now waits for the truncation, which waits for the
  // read under way; then it sees every write.
  auto later = std::async(std::launch::async, [&] { return db_.read(probe_rows); });
  EXPECT_GE(log_size(), 3 * kBound);

  may_end.set_value();
  auto read = reading.get();
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->first, 4);
  EXPECT_EQ(read->second, 4);  // not torn by the writes nor by the truncation
  EXPECT_TRUE(log_back_under_bound()) << log_size() << " bytes";
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  auto after = later.get();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, written);
}

TEST_F(WalBound, TheTillReadsOnWhileTheTruncationWaitsForAReport) {
  std::promise<void> reporting, report_may_end;
  auto report = std::async(std::launch::async, [&] {
    return db_.read(ReadPool::Reports, [&](sql::Connection& c) {
      auto rows = probe_rows(c);
      reporting.set_value();
      report_may_end.get_future().wait();
      return rows;
    });
  });
  reporting.get_future().wait();
  while (log_size() < 2 * kBound) ASSERT_TRUE(write(4).ok());

  // The truncation waits for the report; the till's reads, one after
  // another for a while, never wait for it.
  auto till = std::async(std::launch::async, [&]() -> Status {
    for (int i = 0; i < 20; ++i) {
      KV_TRY(db_.read(probe_rows));
      std::this_thread::sleep_for(10ms);
    }
    return {};
  });
  const bool till_read_on = till.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(till_read_on);
  EXPECT_GE(log_size(), 2 * kBound);  // the report still holds its snapshot

  report_may_end.set_value();
  EXPECT_TRUE(report.get().ok());
  EXPECT_TRUE(till.get().ok());
  EXPECT_TRUE(log_back_under_bound()) << log_size() << " bytes";
}

class WalCeiling : public WalBound {
 protected:
  LocalDbOptions options() const override {
    LocalDbOptions o = small_log();
    o.wal.ceiling_bytes = 2 * kBound;
    o.wal.drain_limit = 30s;  // the read below ends only when the test says so
    return o;
  }
};

TEST_F(WalCeiling, WritesPastItWaitForTheTruncation) {
  std::promise<void> holding, may_end;
  auto reading = std::async(std::launch::async, [&] {
    return db_.read([&](sql::Connection& c) {
      auto rows = probe_rows(c);
      holding.set_value();
      may_end.get_future().wait();
      return rows;
    });
  });
  holding.get_future().wait();
  // Enough writes for eight ceilings: they cannot all go while the read
  // holds the log.
  constexpr int kWrites = 250;
  std::atomic<int> written{0};
  auto writing = std::async(std::launch::async, [&]() -> Status {
    for (int i = 0; i < kWrites; ++i) {
      KV_TRY(write(4));
      ++written;
    }
    return {};
  });
  const auto deadline = Clock::now() + 20s;
  while (log_size() < 2 * kBound && writing.wait_for(0s) != std::future_status::ready && Clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(300ms);  // time for many more writes, were they not held
  EXPECT_LT(written.load(), kWrites);
  EXPECT_LE(log_size(), 2 * kBound + 64 * 1024) << "a commit or so past the ceiling";

  may_end.set_value();
  EXPECT_TRUE(reading.get().ok());
  auto wrote = writing.get();
  ASSERT_TRUE(wrote.ok()) << wrote.error().message;
  EXPECT_TRUE(log_back_under_bound()) << log_size() << " bytes";
  EXPECT_EQ(*db_.read(probe_rows), 4 * kWrites);
}

// Writes alone, back to back: the copies into the database run beside the
// writer, so each copy leaves the commits made meanwhile behind; those are
// copied with the writes held for the moment, and the next write starts the
// log over in the same file. Without that, back-to-back writes never leave a
// moment with the whole log copied, and the file grows until the bound's
// truncation holds every write.
//
// How far the file grows between two restarts depends on how the machine
// shares its cores (a starved checkpointer thread lets the writer run
// ahead), so the test counts the restarts themselves: the log's header
// carries a number that SQLite raises each time the log starts over. The
// bound is set past everything written, so only a restart can bring the log
// back to its beginning.
class WalRestart : public WalBound {
 protected:
  LocalDbOptions options() const override {
    LocalDbOptions o;
    o.wal.passive_frames = 100;
    o.wal.bound_bytes = 256u << 20;
    o.wal.ceiling_bytes = 512u << 20;
    return o;
  }

  // The log header's checkpoint sequence number (big-endian, bytes 12..15).
  std::uint32_t log_restarts() const {
    std::ifstream in(db_.db_path().string() + "-wal", std::ios::binary);
    unsigned char header[16] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16) |
           (std::uint32_t{header[14]} << 8) | std::uint32_t{header[15]};
  }
};

TEST_F(WalRestart, WritesAloneStartTheLogOverInPlace) {
  const std::uint32_t before = log_restarts();
  std::uintmax_t largest = 0;
  // The writer runs at the lowest priority: on a busy machine it yields its
  // core before the checkpointer does, as the till's writes (a few a
  // second) leave the checkpointer room in use.
  auto writing = std::async(std::launch::async, [&]() -> Status {
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    for (int i = 0; i < 1000; ++i) {
      KV_TRY(write(8));  // some 10 frames a commit: 40 MB of frames in all
      largest = std::max(largest, log_size());
    }
    return {};
  });
  auto written = writing.get();
  ASSERT_TRUE(written.ok()) << written.error().message;
  // Every few hundred frames; without the copies with the writes held, next
  // to never in 10,000 frames.
  EXPECT_GE(log_restarts() - before, 5u) << "largest log: " << largest << " bytes";
  auto rows = db_.read(probe_rows);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, 8000);
}

TEST(ReadPools, AReportsReadNeverTakesTheTillsConnections) {
  testing::TempDir dir;
  LocalDbOptions o;
  o.read_connections = 1;
  o.report_connections = 1;
  auto opened = open_local_db(dir.path(), o);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  LocalDb db = *opened;
  EXPECT_EQ(db.reader_count(), 1u);
  EXPECT_EQ(db.reader_count(ReadPool::Reports), 1u);

  auto meta = [](sql::Connection& c) {
    return c.query_row<int64_t>("SELECT COUNT(*) FROM sync_meta", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  };
  std::promise<void> report_started, report_may_end;
  auto report = std::async(std::launch::async, [&] {
    return db.read(ReadPool::Reports, [&](sql::Connection& c) {
      report_started.set_value();
      report_may_end.get_future().wait();
      return meta(c);
    });
  });
  report_started.get_future().wait();
  // The report's one connection is busy: the till reads at once, a second
  // report waits for the first.
  auto till = std::async(std::launch::async, [&] { return db.read(meta); });
  auto second_report = std::async(std::launch::async, [&] { return db.read(ReadPool::Reports, meta); });
  EXPECT_EQ(till.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(till.get().ok());
  EXPECT_EQ(second_report.wait_for(50ms), std::future_status::timeout);
  report_may_end.set_value();
  EXPECT_TRUE(report.get().ok());
  EXPECT_TRUE(second_report.get().ok());
}

TEST(ReadPools, WithoutConnectionsOfTheirOwnReportsShareTheTills) {
  testing::TempDir dir;
  LocalDbOptions o;
  o.report_connections = 0;
  auto opened = open_local_db(dir.path(), o);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  LocalDb db = *opened;
  EXPECT_EQ(db.reader_count(ReadPool::Reports), 0u);
  auto wrote = db.read(ReadPool::Reports, [](sql::Connection& c) { return c.execute("DELETE FROM sync_meta"); });
  ASSERT_FALSE(wrote.ok());  // a read-only connection all the same
  EXPECT_NE(wrote.error().message.find("readonly"), std::string::npos) << wrote.error().message;
}

}  // namespace
}  // namespace kv
