// A scripted updater for the update state machine's tests: each call takes
// the next scripted answer, and a call may be held until the test lets it go.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/updates/updater.h"

namespace kv::test {

// Holds a call until released; the test can wait for the call to arrive.
class Gate {
 public:
  // Marks arrival and wakes wait_arrived, then blocks until open(); the fake calls this without
  // holding the script mutex, so the test thread can lock it meanwhile.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Returns at once if the call already arrived: the flag is never reset, so each Gate serves one
  // hold.
  void wait_arrived() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return arrived_; });
  }
  // After open, any later arrive_and_wait returns without blocking.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

// Scripted answers and call counters shared by the test and every FakeUpdater built from it;
// queues are consumed front first, and fields are changed under `mutex`.
struct FakeUpdaterScript {
  std::mutex mutex;
  bool fail_build = false;
  // An empty queue answers "no offer" rather than an error.
  std::deque<Result<std::optional<UpdateOffer>>> checks;
  // An empty queue answers an error.
  std::deque<Result<InstallerBytes>> downloads;
  // An empty queue answers success.
  std::deque<Status> installs;
  std::shared_ptr<Gate> check_gate;     // holds the next check() when set
  std::shared_ptr<Gate> download_gate;  // holds the next download() when set
  // Counted on every build attempt, including ones that fail_build turns into errors.
  int builds = 0;
  int check_calls = 0;
  int download_calls = 0;
  // Every install call is recorded, including ones whose scripted answer is an error.
  std::vector<std::pair<std::string, InstallerBytes>> installed;  // (version, bytes)
};

class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<FakeUpdaterScript> s) : s_(std::move(s)) {}

  // The call is counted and the gate taken under the lock, but the wait happens outside it, so the
  // test can queue answers or read counters while the call is held. The answer is popped only
  // after release.
  Result<std::optional<UpdateOffer>> check() override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(s_->mutex);
      ++s_->check_calls;
      gate = std::exchange(s_->check_gate, nullptr);
    }
    if (gate) gate->arrive_and_wait();
    std::lock_guard lock(s_->mutex);
    if (s_->checks.empty()) return std::optional<UpdateOffer>{};
    auto r = std::move(s_->checks.front());
    s_->checks.pop_front();
    return r;
  }

  // The offer is ignored: the answer comes only from the downloads queue.
  Result<InstallerBytes> download(const UpdateOffer&) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(s_->mutex);
      ++s_->download_calls;
      gate = std::exchange(s_->download_gate, nullptr);
    }
    if (gate) gate->arrive_and_wait();
    std::lock_guard lock(s_->mutex);
    if (s_->downloads.empty()) return Error("nada a baixar");
    auto r = std::move(s_->downloads.front());
    s_->downloads.pop_front();
    return r;
  }

  // The version and bytes are recorded before the scripted answer is taken, so failed installs
  // show up in `installed` too.
  Status install(const UpdateOffer& offer, const InstallerBytes& bytes) override {
    std::lock_guard lock(s_->mutex);
    s_->installed.emplace_back(offer.version, bytes);
    if (s_->installs.empty()) return {};
    auto r = std::move(s_->installs.front());
    s_->installs.pop_front();
    return r;
  }

 private:
  std::shared_ptr<FakeUpdaterScript> s_;
};

// Each build returns a new FakeUpdater on the same script, so state outlives any one updater; with
// fail_build set every build errors.
inline UpdaterFactory fake_factory(std::shared_ptr<FakeUpdaterScript> s) {
  return [s]() -> Result<std::shared_ptr<Updater>> {
    std::lock_guard lock(s->mutex);
    ++s->builds;
    if (s->fail_build) return Error("chave inválida");
    return std::shared_ptr<Updater>(std::make_shared<FakeUpdater>(s));
  };
}

inline UpdateOffer offer(const std::string& version) {
  // The fake reads only the version; the other fields just fill the struct.
  return UpdateOffer{version, "", "http://127.0.0.1:1/pacote-" + version, "assinatura"};
}

// Copies the text's bytes, so tests can compare installers against plain strings.
inline InstallerBytes bytes_of(const std::string& text) { return InstallerBytes(text.begin(), text.end()); }

}  // namespace kv::test
