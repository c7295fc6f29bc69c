// The page commands whose bodies live in the printing and WhatsApp parts of
// the program. Those parts fill these slots at start-up; while a slot is
// empty, its command is refused like an unknown command. Arguments arrive
// already decoded and shape-checked by the dispatcher.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/result.h"

namespace kv {

struct DesktopState;

// A body's answer: the JSON text of its value, or its error text.
using CommandResult = Result<std::string>;

struct PrintCommands {
  // Inline bodies (main thread).
  std::function<CommandResult(DesktopState&, const std::string& workspace)> settings;
  std::function<CommandResult(DesktopState&, const std::string& workspace,
                              const nlohmann::json& settings)>
      save_station;
  // Task bodies (worker threads).
  std::function<CommandResult(DesktopState&, const std::string& workspace,
                              const nlohmann::json& tickets)>
      orders;
  std::function<CommandResult(const std::string& station, const std::string& printer)> test;
  std::function<CommandResult()> list;
};

struct WhatsAppCommands {
  // Switches the assistant off (desktop_close); a plain flag store.
  std::function<void()> disable_assistant;
  // Inline bodies (main thread).
  std::function<CommandResult()> status;
  std::function<CommandResult(bool enabled)> set_assistant;
  // Task bodies (worker threads).
  std::function<CommandResult(const std::string& slug, const std::string& name)> set_store;
  std::function<CommandResult(const std::string& panel_id, const std::optional<nlohmann::json>& frame,
                              bool obscured)>
      layout;
  std::function<CommandResult(const std::string& panel_id, const nlohmann::json& frame)> embed;
  // view_label: the label of the view that called (a "whatsapp-" view).
  std::function<CommandResult(const std::string& view_label, const nlohmann::json& request)> bridge;
};

}  // namespace kv
