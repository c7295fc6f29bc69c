// DesktopUpdates: the update state of the process, shared by the background
// update loop and the page's three update commands. Copies share one phase
// (idle, checking, downloading, ready, installing) behind one mutex, which is
// held only for short reads and changes, never while the updater works.
//
// Only one check runs at a time, whatever the phase: a second caller gets the
// current status at once instead of starting another check, so a check can
// never discard an installer that another one has just verified.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/updates/update_status.h"
#include "shell/updates/updater.h"
#include "store/result.h"

namespace kv {

enum class UpdatePhaseKind { Idle, Checking, Downloading, Ready, Installing };

const char* update_phase_name(UpdatePhaseKind kind);

// A downloaded, verified installer waiting for the page to install it.
struct ReadyUpdate {
  UpdateOffer offer;
  InstallerBytes bytes;
};

inline constexpr const char* kUpdateNotReadyText = "A atualização ainda não está disponível.";
inline constexpr const char* kUpdateReadyTitle = "Atualização do Kivrotan pronta";

// Body of the "ready" notification for version `version`.
std::string update_ready_body(const std::string& version);

// Writes the backup of the local database before an installation.
using UpdateBackupStep = std::function<Status()>;

class DesktopUpdates {
 public:
  // current_version: the running program's version (the baseline of checks
  // while nothing is ready); factory builds the updater for each check/install.
  DesktopUpdates(std::string current_version, UpdaterFactory factory);

  UpdateStatus status() const;
  UpdatePhaseKind phase() const;
  const std::string& current_version() const { return inner_->current_version; }

  // One update check; downloads and verifies a newer release and keeps it
  // ready. notify (when set) announces a release that became ready.
  Result<UpdateStatus> check_and_download(const UpdateNotifier& notify);

  // Backs up the database and hands the ready installer to the updater. On
  // any failure the same installer is ready again.
  Status install(const UpdateBackupStep& backup);

 private:
  struct Inner {
    Inner(std::string v, UpdaterFactory f) : current_version(std::move(v)), factory(std::move(f)) {}
    mutable std::mutex mutex;
    UpdatePhaseKind kind = UpdatePhaseKind::Idle;
    std::string downloading_version;
    std::optional<ReadyUpdate> ready;
    bool check_running = false;
    const std::string current_version;
    const UpdaterFactory factory;
  };

  UpdateStatus status_locked() const;
  void set_idle_locked();

  std::shared_ptr<Inner> inner_;
};

// The bodies of the page commands.
UpdateStatus desktop_update_status(const DesktopUpdates& updates);
// The page's own check: never shows the "ready" notification.
Result<UpdateStatus> desktop_check_update(DesktopUpdates& updates);
Status desktop_install_update(DesktopUpdates& updates, const UpdateBackupStep& backup);

// The background loop's check, and any other caller that wants the choice.
Result<UpdateStatus> check_and_download_update(DesktopUpdates& updates, const UpdateNotifier& notify);

}  // namespace kv
