// The self-updater as the update state machine sees it: something that
// checks the release manifest, downloads and verifies an offered installer,
// and installs it. The real one talks to the service (remote_updater.h);
// tests give fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/result.h"

namespace kv {

// One release offered by the manifest.
struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string url;        // where the signed installer is downloaded from
  std::string signature;  // the minisign signature file of the installer, as text
};

using InstallerBytes = std::vector<unsigned char>;

class Updater {
 public:
  virtual ~Updater() = default;

  // The offered release, nullopt when the service offers none, or an error.
  virtual Result<std::optional<UpdateOffer>> check() = 0;

  // The installer's bytes, returned only once their signature verified.
  virtual Result<InstallerBytes> download(const UpdateOffer& offer) = 0;

  // Installs and restarts the program; returns only when that failed.
  virtual Status install(const UpdateOffer& offer, const InstallerBytes& bytes) = 0;
};

// Builds an updater for one check or one installation.
using UpdaterFactory = std::function<Result<std::shared_ptr<Updater>>()>;

// Shows a desktop notification (title, body); never waited for.
using UpdateNotifier = std::function<void(const std::string& title, const std::string& body)>;

}  // namespace kv
