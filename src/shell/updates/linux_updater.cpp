#include "shell/updates/linux_updater.h"

namespace kv {
namespace {

// Stands in for the installer when the program's own folder is unknown:
// checks and downloads still work, installing says why it cannot.
class NoInstaller : public UpdateInstaller {
 public:
  explicit NoInstaller(std::string why) : why_(std::move(why)) {}
  Status install(const UpdateOffer&, const InstallerBytes&) override { return Error(why_); }

 private:
  std::string why_;
};

}  // namespace

RemoteUpdaterSettings remote_updater_settings(const config::AppConfig& config) {
  RemoteUpdaterSettings s;
  s.endpoints = config.updater.endpoints;
  s.pubkey = config.updater.pubkey;
  s.current_version = config.version;
  return s;
}

UpdaterFactory linux_updater_factory(const config::AppConfig& config, BundleInstallerHooks hooks) {
  std::shared_ptr<UpdateInstaller> installer;
  if (auto layout = running_bundle_layout()) {
    installer = std::make_shared<BundleInstaller>(std::move(layout).value(), std::move(hooks));
  } else {
    installer = std::make_shared<NoInstaller>(layout.error().message);
  }
  return remote_updater_factory(remote_updater_settings(config), std::move(installer));
}

DesktopUpdates make_desktop_updates(const config::AppConfig& config, BundleInstallerHooks hooks) {
  return DesktopUpdates(config.version, linux_updater_factory(config, std::move(hooks)));
}

}  // namespace kv
