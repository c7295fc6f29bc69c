/*
 * Supplies DesktopApp's default access check, which is backed by the configured permission tables,
 * and its product facts, which come from the built-in app config; the constructor only stores what
 * it receives.
 */
#include "shell/desktop/desktop_app.h"

#include "config/access_check.h"
#include "config/app_config.h"
#include "config/app_context.h"

namespace kv {

// A refusal carries the decision's own reason, or, when that reason is empty, a generic text
// naming the command.
AccessCheck built_in_access_check() {
  return [](const std::string& window_label, const std::string& view_label, const std::string& url,
            const std::string& name) -> Status {
    config::PageCaller caller{window_label, view_label, false, url};
    auto decision = config::check_access(config::app_context().access, caller, name);
    if (decision) return {};
    return Error(decision.reason.empty() ? "Comando não permitido nesta página: " + name : decision.reason);
  };
}

AppFacts built_in_app_facts() {
  auto config = config::built_in_app_config();
  return AppFacts{config.product_name, config.version, config.identifier};
}

DesktopApp::DesktopApp(platform::Platform& platform, std::shared_ptr<DesktopState> state,
                       DesktopUpdates updates, AccessCheck access, AppFacts facts)
    : platform_(platform),
      state_(std::move(state)),
      updates_(std::move(updates)),
      access_(std::move(access)),
      facts_(std::move(facts)) {}

}  // namespace kv
