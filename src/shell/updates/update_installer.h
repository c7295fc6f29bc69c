// The platform step that puts a downloaded, verified installer in place and
// restarts the program.
#pragma once

#include "shell/updates/updater.h"
#include "store/result.h"

namespace kv {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Returns only when the installation failed; on success the process is
  // replaced by the new program.
  virtual Status install(const UpdateOffer& offer, const InstallerBytes& bytes) = 0;
};

}  // namespace kv
