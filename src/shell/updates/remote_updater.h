// The self-updater that talks to the service: the manifest from the update
// endpoint (30 s for the request and for the connection), the installer
// downloaded with no limit on the whole transfer but failing once it stalls,
// its minisign signature checked against the configured public key, and the
// platform installer to put it in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "shell/updates/minisign.h"
#include "shell/updates/update_installer.h"
#include "shell/updates/update_manifest.h"
#include "shell/updates/updater.h"
#include "sync/http_client.h"

namespace kv {

struct RemoteUpdaterSettings {
  std::vector<std::string> endpoints;  // templates with {{current_version}}
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string current_version;
  std::string platform = update_platform_key();

  std::chrono::milliseconds request_timeout{30'000};  // the manifest, and every connection
  HttpStallLimit download_stall{1, std::chrono::milliseconds(60'000)};
  std::size_t max_installer_bytes = std::size_t(1) << 30;
  std::string ca_bundle;  // empty: the system's

};

class RemoteUpdater : public Updater {
 public:
  // Fails when the public key setting or the endpoints are unusable.
  static Result<std::shared_ptr<RemoteUpdater>> create(RemoteUpdaterSettings settings,
                                                        std::shared_ptr<UpdateInstaller> installer);

  Result<std::optional<UpdateOffer>> check() override;
  Result<InstallerBytes> download(const UpdateOffer& offer) override;
  Status install(const UpdateOffer& offer, const InstallerBytes& bytes) override;

 private:
  RemoteUpdater(RemoteUpdaterSettings settings, MinisignPublicKey key, std::shared_ptr<UpdateInstaller> installer);

  RemoteUpdaterSettings settings_;
  MinisignPublicKey key_;
  std::shared_ptr<UpdateInstaller> installer_;
  HttpClient http_;
};

// The factory DesktopUpdates uses: a fresh RemoteUpdater for every check.
UpdaterFactory remote_updater_factory(RemoteUpdaterSettings settings, std::shared_ptr<UpdateInstaller> installer);

}  // namespace kv
