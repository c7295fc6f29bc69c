/*
 * Names the update phases and builds status snapshots from the state that DesktopUpdates copies
 * share. The free functions forward the page and background-loop commands to the matching member.
 * The page's check passes an empty notifier, so it never shows a notification.
 */
#include "shell/updates/desktop_updates.h"

namespace kv {

const char* update_phase_name(UpdatePhaseKind kind) {
  switch (kind) {
    case UpdatePhaseKind::Idle: return "idle";
    case UpdatePhaseKind::Checking: return "checking";
    case UpdatePhaseKind::Downloading: return "downloading";
    case UpdatePhaseKind::Ready: return "ready";
    case UpdatePhaseKind::Installing: return "installing";
  }
  // Reached only for a value outside the enumerators.
  return "idle";
}

std::string update_ready_body(const std::string& version) {
  return "A versão " + version + " está pronta. Reinicie pelo Kivrotan quando quiser instalar.";
}

DesktopUpdates::DesktopUpdates(std::string current_version, UpdaterFactory factory)
    : inner_(std::make_shared<Inner>(std::move(current_version), std::move(factory))) {}

UpdateStatus DesktopUpdates::status() const {
  std::lock_guard lock(inner_->mutex);
  return status_locked();
}

UpdatePhaseKind DesktopUpdates::phase() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->kind;
}

// The caller must hold the mutex. A version is reported only while downloading or ready; in every
// other phase it stays empty.
UpdateStatus DesktopUpdates::status_locked() const {
  UpdateStatus s;
  s.phase = update_phase_name(inner_->kind);
  if (inner_->kind == UpdatePhaseKind::Downloading) s.version = inner_->downloading_version;
  if (inner_->kind == UpdatePhaseKind::Ready && inner_->ready) s.version = inner_->ready->offer.version;
  s.current_version = inner_->current_version;
  return s;
}

void DesktopUpdates::set_idle_locked() {
  inner_->kind = UpdatePhaseKind::Idle;
  inner_->downloading_version.clear();
  // Falling back to idle also discards any ready installer.
  inner_->ready.reset();
}

UpdateStatus desktop_update_status(const DesktopUpdates& updates) { return updates.status(); }

Result<UpdateStatus> desktop_check_update(DesktopUpdates& updates) {
  return updates.check_and_download(UpdateNotifier{});
}

Status desktop_install_update(DesktopUpdates& updates, const UpdateBackupStep& backup) {
  return updates.install(backup);
}

Result<UpdateStatus> check_and_download_update(DesktopUpdates& updates, const UpdateNotifier& notify) {
  return updates.check_and_download(notify);
}

}  // namespace kv
