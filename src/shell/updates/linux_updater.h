// The self-updater of the Linux program, assembled from the built-in
// configuration: the service's manifest and minisign key, and the bundle
// installer for the folder the program runs from.
#pragma once

#include "config/app_config.h"
#include "shell/updates/bundle_installer.h"
#include "shell/updates/desktop_updates.h"
#include "shell/updates/remote_updater.h"

namespace kv {

// The endpoints, public key and running version of the configuration, with
// the 30 s manifest timeout and the download stall limit.
RemoteUpdaterSettings remote_updater_settings(const config::AppConfig& config);

// The updater factory of the program. hooks.before_restart must release the
// one-instance socket so the restarted program can take it.
UpdaterFactory linux_updater_factory(const config::AppConfig& config, BundleInstallerHooks hooks);

// The process's update state: phase idle, the configured version running.
DesktopUpdates make_desktop_updates(const config::AppConfig& config, BundleInstallerHooks hooks);

}  // namespace kv
