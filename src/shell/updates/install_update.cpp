// Installing the ready update: back up the local database, then hand the
// installer to the updater, which restarts the program. Whatever fails puts
// the same installer back as ready, so the page can try again.
#include "shell/updates/desktop_updates.h"

namespace kv {

Status DesktopUpdates::install(const UpdateBackupStep& backup) {
  auto& in = *inner_;
  ReadyUpdate taken;
  {
    std::lock_guard lock(in.mutex);
    if (in.kind != UpdatePhaseKind::Ready || !in.ready) return Error(kUpdateNotReadyText);
    taken = std::move(*in.ready);
    in.ready.reset();
    in.kind = UpdatePhaseKind::Installing;
  }

  auto put_back = [&](Error error) -> Status {
    std::lock_guard lock(in.mutex);
    in.ready = std::move(taken);
    in.kind = UpdatePhaseKind::Ready;
    return error;
  };

  if (backup) {
    if (auto saved = backup(); !saved) return put_back(std::move(saved).error());
  }
  if (!in.factory) return put_back(Error("Atualizador indisponível"));
  auto built = in.factory();
  if (!built) return put_back(std::move(built).error());
  if (auto installed = (*built)->install(taken.offer, taken.bytes); !installed)
    return put_back(std::move(installed).error());
  return {};
}

}  // namespace kv
