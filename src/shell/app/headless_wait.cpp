/*
 * Supplies the hooks for running without a window. SIGTERM and SIGINT are blocked in
 * before_threads, so every thread made later inherits the block. The final wait then takes those
 * signals with sigwait. Hand-overs from a second start are ignored, and notifications are written
 * to standard error.
 */
#include "shell/app/headless_wait.h"

#include <csignal>
#include <iostream>

namespace kv {

namespace {
sigset_t exit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void block_exit_signals() {
  sigset_t set = exit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_exit_signal() {
  sigset_t set = exit_signals();
  int sig = 0;
  // sigwait returns nonzero only on failure, and the loop retries; which of the two signals
  // arrived is not looked at.
  while (sigwait(&set, &sig) != 0) {
  }
  return 0;
}

AppHooks headless_app_hooks() {
  AppHooks hooks;
  hooks.before_threads = block_exit_signals;
  hooks.on_second_instance = [](const std::vector<std::string>&) {};  // no window to show
  hooks.notify = [](const std::string& title, const std::string& body) {
    std::cerr << "[notificação] " << title << " — " << body << std::endl;
  };
  hooks.wait_for_exit = [](RunningApp&) { return wait_for_exit_signal(); };
  return hooks;
}

}  // namespace kv
