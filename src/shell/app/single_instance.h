// One running instance per user and data folder.
//
// The first instance listens on a local endpoint named from the application
// identifier, the user and the data folder; a later start finds it, hands its
// arguments over and ends. The running instance then calls its
// `on_second_instance` callback (the desktop shows its main window; headless
// it does nothing). Only processes of the same user are listened to.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/result.h"

namespace kv {

// Called on the instance's own listener thread: marshal window work to the
// main thread, never block for long.
using SecondInstanceCallback = std::function<void(const std::vector<std::string>& args)>;

// The running instance's claim on its data folder and its hand-over
// listener. The claim lasts as long as the process (the system drops it when
// the process ends, so only once the store is no longer touched); the
// listener stops as soon as the exit begins: a start during the exit waits
// for the claim and then runs, it never hands over to a program that is
// leaving nor runs beside it.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Stops taking hand-overs; the claim stays.
  virtual void stop_accepting() {}
};

struct InstanceClaim {
  // Set when this process is the running instance; it listens until reset.
  std::unique_ptr<SingleInstance> primary;
  // True when another instance runs and got our arguments: end with 0.
  bool handed_over = false;
};

// The endpoint name for this identifier, user and data folder (its canonical
// path: every spelling of one folder names one endpoint).
std::string single_instance_name(const std::string& identifier, unsigned uid, const std::filesystem::path& data_dir);

// Hands over to a running instance, or becomes the running instance.
Result<InstanceClaim> claim_single_instance(const std::string& identifier, const std::filesystem::path& data_dir,
                                            const std::vector<std::string>& args,
                                            SecondInstanceCallback on_second_instance);

}  // namespace kv
