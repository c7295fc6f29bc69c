// DesktopApp: the application handle of the desktop shell. It ties the
// platform (window system) to the program's state: the DesktopState of the
// commands and tray, the update state, the command bodies of the printing and
// WhatsApp parts, the access check of page calls and the workers that run
// the commands started as tasks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/desktop/desktop_extensions.h"
#include "shell/desktop/desktop_state.h"
#include "shell/desktop/task_pool.h"
#include "shell/platform/platform.h"
#include "shell/updates/desktop_updates.h"

namespace kv {

inline constexpr const char* kMainWindowLabel = "main";

// Whether a page may make a call: (window label, view label, the view's
// top-level URL, command or operation name). An error is the refusal, with
// its text for the page.
using AccessCheck = std::function<Status(const std::string& window_label, const std::string& view_label,
                                         const std::string& url, const std::string& name)>;

// The access check of the built-in permission tables.
AccessCheck built_in_access_check();

struct AppFacts {
  std::string name;        // "Kivrotan"
  std::string version;     // "2.6.13"
  std::string identifier;  // reverse-domain identifier
};

AppFacts built_in_app_facts();

class DesktopApp {
 public:
  DesktopApp(platform::Platform& platform, std::shared_ptr<DesktopState> state, DesktopUpdates updates,
             AccessCheck access = built_in_access_check(), AppFacts facts = built_in_app_facts());

  platform::Platform& platform() const { return platform_; }
  const std::shared_ptr<DesktopState>& state() const { return state_; }
  DesktopUpdates& updates() { return updates_; }
  const AccessCheck& access() const { return access_; }
  const AppFacts& facts() const { return facts_; }
  TaskPool& tasks() { return tasks_; }
  // The print commands' own workers (a job may take its whole deadline).
  TaskPool& print_tasks() { return print_tasks_; }

  // Window "main", or nullptr (not created yet, or no desktop). Main thread.
  platform::Window* main_window() const { return platform_.window(kMainWindowLabel); }

  PrintCommands print;
  WhatsAppCommands whatsapp;

 private:
  platform::Platform& platform_;
  std::shared_ptr<DesktopState> state_;
  DesktopUpdates updates_;
  AccessCheck access_;
  AppFacts facts_;
  TaskPool tasks_;
  TaskPool print_tasks_;
};

}  // namespace kv
