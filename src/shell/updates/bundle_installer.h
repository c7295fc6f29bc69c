// The Linux installer: a per-user program bundle updated in place.
//
// The program runs from a bundle folder of its own: the program file, its
// resources, and "bundle.json" ({"name": ..., "version": ...}) marking the
// folder as a bundle that may be replaced. A release is a gzip-compressed tar
// archive of such a folder's contents, signed like every installer. To
// install it:
//   1. the archive is unpacked with tar (run from an argument vector) into a
//      fresh staging folder beside the bundle; a member whose path or link
//      leaves the staging folder refuses the whole archive;
//   2. the staged bundle must hold "bundle.json" with the offered version and
//      the program file, executable;
//   3. the staging folder and the bundle are exchanged in one atomic rename;
//      the bundle that was running becomes the backup "<bundle>.previous"
//      (replacing an older backup);
//   4. the before-restart hook releases what the new process needs (the
//      one-instance socket), and the process replaces itself with the new
//      program, same arguments.
// A failure before step 4 leaves the running bundle untouched; a restart
// that fails puts the old bundle back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "shell/updates/update_installer.h"

namespace kv {

inline constexpr const char* kBundleMarkerName = "bundle.json";

struct BundleLayout {
  std::filesystem::path install_dir;  // the bundle folder of the running program
  std::string program_name;           // the program file's name inside it
};

// The bundle of the running program, from the process's own executable.
Result<BundleLayout> running_bundle_layout();

struct BundleInstallerHooks {
  // Runs just before the restart: releases the one-instance socket.
  std::function<void()> before_restart;
  // Runs when the restart failed after before_restart (takes it back).
  std::function<void()> restart_failed;
  // Replaces the process with `program`; returns only on failure. Tests
  // replace it; by default restart_program().
  std::function<Status(const std::filesystem::path& program)> restart;
};

class BundleInstaller : public UpdateInstaller {
 public:
  BundleInstaller(BundleLayout layout, BundleInstallerHooks hooks);

  Status install(const UpdateOffer& offer, const InstallerBytes& bytes) override;

  // Steps 1 and 2: the staged folder, ready to be swapped in.
  Result<std::filesystem::path> stage(const std::string& version, const InstallerBytes& bytes) const;
  // Step 3.
  Status swap_in(const std::filesystem::path& staged) const;
  // Undoes swap_in: the backup becomes the bundle again.
  Status roll_back() const;

  std::filesystem::path backup_dir() const;

 private:
  BundleLayout layout_;
  BundleInstallerHooks hooks_;
};

// Replaces the process with `program`, keeping the current arguments; every
// inherited descriptor past standard error is closed on the way.
Status restart_program(const std::filesystem::path& program);

}  // namespace kv
