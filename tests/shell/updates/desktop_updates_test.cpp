/*
 * Tests the desktop update state machine through its free functions: check_and_download_update,
 * desktop_check_update, desktop_update_status and desktop_install_update. Each test queues check,
 * download and install answers on a shared FakeUpdaterScript. The fixture's DesktopUpdates builds
 * its updater from that same script, so the test and the updater see one set of queues and
 * counters. The concurrency tests run one call on a std::async thread and hold it at a Gate inside
 * the fake. They then probe the phase from the test thread and finally open the gate. The notifier
 * records every announcement in notices, so tests can count them.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/updates/desktop_updates.h"
#include "shell/updates/fake_updater.h"

namespace kv {
namespace {

using test::bytes_of;
using test::FakeUpdaterScript;
using test::Gate;
using test::offer;

// One announcement as the notifier received it: the title and body strings as passed.
struct Notice {
  std::string title;
  std::string body;
};

class DesktopUpdatesTest : public ::testing::Test {
 protected:
  // Shared with fake_factory, so every updater built by `updates` pops from these queues and bumps
  // these counters; tests take script->mutex when queuing, as the fake does when reading.
  std::shared_ptr<FakeUpdaterScript> script = std::make_shared<FakeUpdaterScript>();
  // "2.6.13" is the running version; status() puts it in currentVersion of every expected value,
  // and offers at or below it count as nothing new.
  DesktopUpdates updates{"2.6.13", test::fake_factory(script)};
  std::vector<Notice> notices;
  // Captures `this`, so it only records into the fixture's own notices; calls on async threads
  // finish before each test ends because the futures are waited on.
  UpdateNotifier notifier = [this](const std::string& t, const std::string& b) { notices.push_back({t, b}); };

  // Queues one check answer offering `version` and one download answer with `content` as bytes;
  // the next check-and-download consumes the pair in that order.
  void offer_next(const std::string& version, const std::string& content) {
    std::lock_guard lock(script->mutex);
    script->checks.push_back(std::optional<UpdateOffer>(offer(version)));
    script->downloads.push_back(bytes_of(content));
  }

  // Brings the state to ready with `version` through the loop's check.
  void make_ready(const std::string& version) {
    // The download content is "pacote " + version; the install test later compares the installed
    // bytes against bytes_of("pacote 2.6.14") to show the same installer is reused.
    offer_next(version, "pacote " + version);
    // An empty notifier keeps make_ready from adding to notices; a failed ASSERT here only leaves
    // this helper, so tests continue from whatever state results.
    auto r = check_and_download_update(updates, UpdateNotifier{});
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->phase, "ready");
  }

  // Builds the expected UpdateStatus; version defaults to none, which dumps as null in the JSON of
  // idle and installing.
  UpdateStatus status(const char* phase, std::optional<std::string> version = std::nullopt) {
    return UpdateStatus{phase, std::move(version), "2.6.13"};
  }
};

TEST_F(DesktopUpdatesTest, FreshStateAnswersIdleWithTheRunningVersion) {
  // The whole dump() string is compared, so key order, the null version and the camelCase
  // currentVersion key are all part of the expectation.
  EXPECT_EQ(desktop_update_status(updates).to_json().dump(),
            R"({"phase":"idle","version":null,"currentVersion":"2.6.13"})");
}

// Every case must end idle with no download and no notice; `error` says whether the call returns
// an error (build or check failure) or an idle status. No offer, the same version, an older one,
// or a version such as "2.7" that is not accepted for comparison all count as nothing new.
TEST_F(DesktopUpdatesTest, ChecksThatFindNothingNewGoBackToIdle) {
  struct Case {
    const char* name;
    std::function<void(FakeUpdaterScript&)> setup;
    bool error;
  };
  std::vector<Case> cases = {
      {"updater cannot be built", [](FakeUpdaterScript& s) { s.fail_build = true; }, true},
      {"check fails", [](FakeUpdaterScript& s) { s.checks.push_back(Error("sem rede")); }, true},
      {"nothing offered", [](FakeUpdaterScript& s) { s.checks.push_back(std::optional<UpdateOffer>{}); }, false},
      {"same version offered",
       [](FakeUpdaterScript& s) { s.checks.push_back(std::optional<UpdateOffer>(offer("2.6.13"))); }, false},
      {"older version offered",
       [](FakeUpdaterScript& s) { s.checks.push_back(std::optional<UpdateOffer>(offer("2.6.12"))); }, false},
      {"unreadable version offered",
       [](FakeUpdaterScript& s) { s.checks.push_back(std::optional<UpdateOffer>(offer("2.7"))); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script and DesktopUpdates per case keep queued answers and state from leaking into
    // the next case; the fixture notifier is shared, which is why notices is checked once after
    // the loop.
    auto s = std::make_shared<FakeUpdaterScript>();
    c.setup(*s);
    DesktopUpdates u("2.6.13", test::fake_factory(s));
    auto r = check_and_download_update(u, notifier);
    EXPECT_EQ(r.ok(), !c.error);
    if (r.ok()) {
      EXPECT_EQ(*r, status("idle"));
    }
    EXPECT_EQ(u.status(), status("idle"));
    // Zero downloads shows the version decision is taken before anything is fetched.
    EXPECT_EQ(s->download_calls, 0);
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(DesktopUpdatesTest, NewerReleaseFromTheLoopBecomesReadyAndIsAnnouncedOnce) {
  offer_next("2.6.14", "pacote");
  auto r = check_and_download_update(updates, notifier);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, status("ready", "2.6.14"));
  // Exactly one notice, with the offered version inside its body.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Atualização do Kivrotan pronta");
  EXPECT_EQ(notices[0].body, "A versão 2.6.14 está pronta. Reinicie pelo Kivrotan quando quiser instalar.");
  // The state object itself reports ready, not only the value the call returned.
  EXPECT_EQ(updates.status().to_json().dump(),
            R"({"phase":"ready","version":"2.6.14","currentVersion":"2.6.13"})");
}

TEST_F(DesktopUpdatesTest, PagesOwnCheckDownloadsWithoutNotification) {
  offer_next("2.6.14", "pacote");
  // The page's own check also downloads and ends in ready, but it takes no notifier, so nothing is
  // announced.
  auto r = desktop_check_update(updates);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, status("ready", "2.6.14"));
  EXPECT_TRUE(notices.empty());
}

TEST_F(DesktopUpdatesTest, DownloadFailureLeavesIdleAndReportsTheError) {
  {
    std::lock_guard lock(script->mutex);
    script->checks.push_back(std::optional<UpdateOffer>(offer("2.6.14")));
    script->downloads.push_back(Error("Assinatura da atualização inválida: x"));
  }
  auto r = check_and_download_update(updates, notifier);
  ASSERT_FALSE(r.ok());
  // The download's error message comes back unchanged, and the phase falls back to idle rather
  // than staying at downloading.
  EXPECT_EQ(r.error().message, "Assinatura da atualização inválida: x");
  EXPECT_EQ(updates.status(), status("idle"));
  EXPECT_TRUE(notices.empty());
}

TEST_F(DesktopUpdatesTest, ReadyReleaseStaysUnlessANewerOneIsOffered) {
  // make_ready uses one check and one download, so download_calls starts at 1 here.
  make_ready("2.6.14");

  // The same release again, or a failing check: nothing changes.
  {
    std::lock_guard lock(script->mutex);
    script->checks.push_back(std::optional<UpdateOffer>(offer("2.6.14")));
    script->checks.push_back(Error("sem rede"));
  }
  // The queued answers are consumed in order: this call takes the same-version offer and returns
  // ready without downloading, and the next call takes the error.
  EXPECT_EQ(*check_and_download_update(updates, notifier), status("ready", "2.6.14"));
  EXPECT_FALSE(check_and_download_update(updates, notifier).ok());
  EXPECT_EQ(updates.status(), status("ready", "2.6.14"));
  // Still 1: neither the repeated offer nor the failed check triggered a download.
  EXPECT_EQ(script->download_calls, 1);

  // A newer one replaces it; when its download fails the phase is idle.
  {
    std::lock_guard lock(script->mutex);
    script->checks.push_back(std::optional<UpdateOffer>(offer("2.6.15")));
    script->downloads.push_back(Error("conexão interrompida"));
  }
  EXPECT_FALSE(check_and_download_update(updates, notifier).ok());
  EXPECT_EQ(updates.status(), status("idle"));
}

TEST_F(DesktopUpdatesTest, SecondCheckDuringADownloadAnswersDownloadingAtOnce) {
  offer_next("2.6.14", "pacote");
  auto gate = std::make_shared<Gate>();
  // The gate holds only the next download(), since the fake swaps it out for null when it takes
  // it.
  script->download_gate = gate;
  // std::launch::async forces a separate thread; a deferred task would only run at get(), and
  // wait_arrived would then block forever.
  auto first = std::async(std::launch::async, [&] { return check_and_download_update(updates, notifier); });
  // Returns once the first call sits inside download(), so the phase is known to be downloading
  // before the probes.
  gate->wait_arrived();

  auto second = desktop_check_update(updates);
  ASSERT_TRUE(second.ok());
  // The second check answers at once with the version being fetched and does not call check()
  // again, as check_calls of 1 confirms.
  EXPECT_EQ(*second, status("downloading", "2.6.14"));
  EXPECT_EQ(desktop_update_status(updates), status("downloading", "2.6.14"));

  gate->open();
  auto r = first.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, status("ready", "2.6.14"));
  EXPECT_EQ(script->check_calls, 1);
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(DesktopUpdatesTest, SecondCheckWhileCheckingFromIdleAnswersChecking) {
  // No offer is queued, so the held check() will answer "no offer" from its empty queue and the
  // first call ends idle.
  auto gate = std::make_shared<Gate>();
  script->check_gate = gate;
  auto first = std::async(std::launch::async, [&] { return check_and_download_update(updates, notifier); });
  gate->wait_arrived();

  // While the first call sits in check(), a second one answers checking with no version.
  EXPECT_EQ(*desktop_check_update(updates), status("checking"));
  gate->open();
  EXPECT_EQ(*first.get(), status("idle"));
  EXPECT_EQ(script->check_calls, 1);
}

// Two checks from ready at once would each download the newer release, and
// the second could throw away the installer the first one just verified.
TEST_F(DesktopUpdatesTest, OnlyOneCheckRunsFromReadyAndTheReadyInstallerIsKept) {
  make_ready("2.6.14");
  auto gate = std::make_shared<Gate>();
  // make_ready already used the first check(), so the held one is the second.
  script->check_gate = gate;
  offer_next("2.6.15", "pacote 2.6.15");
  auto first = std::async(std::launch::async, [&] { return check_and_download_update(updates, notifier); });
  gate->wait_arrived();

  // From ready, the concurrent check keeps answering with the ready release and does not run a
  // check of its own.
  EXPECT_EQ(*desktop_check_update(updates), status("ready", "2.6.14"));
  EXPECT_EQ(script->check_calls, 2);  // the ready one's and the running one

  gate->open();
  // Once released, the first check downloads 2.6.15 and replaces the ready release; download_calls
  // of 2 counts the earlier download and this one.
  EXPECT_EQ(*first.get(), status("ready", "2.6.15"));
  EXPECT_EQ(script->download_calls, 2);
}

TEST_F(DesktopUpdatesTest, InstallWhenNotReadyIsRefusedAndChangesNothing) {
  // The backup callback here would succeed; the refusal comes from the phase alone, and the state
  // stays idle.
  auto r = desktop_install_update(updates, [] { return Status{}; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "A atualização ainda não está disponível.");
  EXPECT_EQ(updates.status(), status("idle"));
}

// A failed backup stops before the updater's install and keeps ready. A failed install also keeps
// ready, though the fake records that attempt. The third attempt succeeds and the phase becomes
// installing. Backups ran on all three attempts, and the two recorded installs carry the installer
// from the single download.
TEST_F(DesktopUpdatesTest, FailedBackupOrInstallPutsTheSameInstallerBack) {
  make_ready("2.6.14");
  int backups = 0;
  bool backup_fails = true;
  auto backup = [&]() -> Status {
    ++backups;
    if (backup_fails) return Error("Falha ao criar pasta de backups: sem espaço");
    return {};
  };

  auto r = desktop_install_update(updates, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Falha ao criar pasta de backups: sem espaço");
  EXPECT_EQ(updates.status(), status("ready", "2.6.14"));
  // Nothing reached the updater's install, so the backup runs first and its failure ends the
  // attempt.
  EXPECT_TRUE(script->installed.empty());

  backup_fails = false;
  script->installs.push_back(Error("Falha ao instalar atualização: disco cheio"));
  r = desktop_install_update(updates, backup);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Falha ao instalar atualização: disco cheio");
  EXPECT_EQ(updates.status(), status("ready", "2.6.14"));

  r = desktop_install_update(updates, backup);
  ASSERT_TRUE(r.ok());
  // installing carries no version, matching status("installing").
  EXPECT_EQ(updates.status(), status("installing"));
  EXPECT_EQ(backups, 3);
  ASSERT_EQ(script->installed.size(), 2u);
  // Index 1 is the successful attempt; index 0 is the failed one, which the fake also records.
  EXPECT_EQ(script->installed[1].first, "2.6.14");
  EXPECT_EQ(script->installed[1].second, bytes_of("pacote 2.6.14"));
}

TEST_F(DesktopUpdatesTest, CheckDuringAnInstallationLeavesTheInstallationAlone) {
  make_ready("2.6.14");
  auto gate = std::make_shared<Gate>();
  // The check is held inside check(), after the state has left plain ready, so the install runs
  // while a check is in flight.
  script->check_gate = gate;
  offer_next("2.6.15", "pacote 2.6.15");
  auto check = std::async(std::launch::async, [&] { return check_and_download_update(updates, notifier); });
  gate->wait_arrived();

  ASSERT_TRUE(desktop_install_update(updates, [] { return Status{}; }).ok());
  gate->open();
  // After the gate opens, the check sees 2.6.15 offered but answers installing and leaves the
  // phase alone; download_calls of 1 shows it fetched nothing.
  EXPECT_EQ(*check.get(), status("installing"));
  EXPECT_EQ(script->download_calls, 1);
  EXPECT_EQ(updates.status(), status("installing"));
}

}  // namespace
}  // namespace kv
