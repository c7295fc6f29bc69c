// One update check: ask the updater for a release, download and verify it
// when it is newer than what is running (or than the installer already
// ready), and keep it ready for the page.
#include <exception>

#include "shell/updates/desktop_updates.h"
#include "shell/updates/version.h"

namespace kv {
namespace {

// Clears the one-check-at-a-time mark however the check ends.
struct CheckMark {
  std::mutex& mutex;
  bool& running;
  ~CheckMark() {
    std::lock_guard lock(mutex);
    running = false;
  }
};

}  // namespace

Result<UpdateStatus> DesktopUpdates::check_and_download(const UpdateNotifier& notify) {
  auto& in = *inner_;
  std::string baseline;
  {
    std::lock_guard lock(in.mutex);
    if (in.check_running) return status_locked();
    switch (in.kind) {
      case UpdatePhaseKind::Idle:
        in.kind = UpdatePhaseKind::Checking;
        baseline = in.current_version;
        break;
      case UpdatePhaseKind::Ready:
        baseline = in.ready->offer.version;  // the phase stays ready meanwhile
        break;
      default:
        return status_locked();
    }
    in.check_running = true;
  }
  CheckMark mark{in.mutex, in.check_running};

  // The check ended without a download: a check started from idle goes back
  // to idle, a ready installer stays ready.
  auto settle = [&] {
    std::lock_guard lock(in.mutex);
    if (in.kind == UpdatePhaseKind::Checking) set_idle_locked();
    return status_locked();
  };

  Result<std::shared_ptr<Updater>> built = in.factory ? in.factory() : Result<std::shared_ptr<Updater>>(
      Error("Atualizador indisponível"));
  if (!built) {
    settle();
    return std::move(built).error();
  }
  std::shared_ptr<Updater> updater = std::move(built).value();

  auto offered = updater->check();
  if (!offered) {
    settle();
    return std::move(offered).error();
  }
  if (!offered->has_value()) return settle();
  UpdateOffer offer = std::move(**offered);
  if (!is_newer_version(offer.version, baseline)) return settle();

  {
    std::lock_guard lock(in.mutex);
    // The page may have started installing the ready installer meanwhile;
    // that one goes ahead and this offer is dropped.
    if (in.kind == UpdatePhaseKind::Installing) return status_locked();
    in.ready.reset();
    in.kind = UpdatePhaseKind::Downloading;
    in.downloading_version = offer.version;
  }

  auto bytes = updater->download(offer);
  if (!bytes) {
    std::lock_guard lock(in.mutex);
    set_idle_locked();
    return std::move(bytes).error();
  }

  std::string version = offer.version;
  UpdateStatus result;
  {
    std::lock_guard lock(in.mutex);
    in.ready = ReadyUpdate{std::move(offer), std::move(bytes).value()};
    in.kind = UpdatePhaseKind::Ready;
    in.downloading_version.clear();
    result = status_locked();
  }

  if (notify) {
    try {
      notify(kUpdateReadyTitle, update_ready_body(version));
    } catch (const std::exception&) {
      // a notification that cannot be shown changes nothing
    }
  }
  return result;
}

}  // namespace kv
