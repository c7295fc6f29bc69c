/*
 * Fills the PrintCommands slots with lambdas that decode the JSON arguments, call the printing
 * part and turn its results into command results. The runner is captured by value in each lambda
 * that prints or lists, so the commands do not depend on the caller's copy. The two station
 * commands only use the store handle from the DesktopState they are given.
 */
#include "shell/desktop/print_commands.h"

#include "printing/print_queue.h"
#include "printing/station_settings_commands.h"
#include "shell/desktop/desktop_invoke_handler.h"
#include "shell/desktop/desktop_state.h"

namespace kv {

using nlohmann::json;

PrintCommands built_in_print_commands(printing::PrintRunner runner) {
  PrintCommands c;
  c.settings = [](DesktopState& state, const std::string& workspace) -> CommandResult {
    KV_ASSIGN(auto settings, printing::desktop_print_settings(state.db, workspace));
    return value_json(settings);
  };
  c.save_station = [](DesktopState& state, const std::string& workspace, const json& settings) -> CommandResult {
    KV_ASSIGN(auto decoded, printing::decode_station_settings(settings));
    KV_ASSIGN(auto saved, printing::desktop_print_save_station(state.db, workspace, decoded));
    return value_json(saved);
  };
  c.orders = [runner](DesktopState& state, const std::string& workspace, const json& tickets) -> CommandResult {
    KV_ASSIGN(auto decoded, printing::decode_tickets(tickets));
    const LocalDb db = state.db;
    KV_TRY(printing::print_ticket_batch(db, runner, workspace, decoded));
    // A successful batch answers JSON null, since printing returns no value.
    return std::string("null");
  };
  c.test = [runner](const std::string& station, const std::string& printer) -> CommandResult {
    KV_ASSIGN(auto which, printing::decode_station(json(station)));
    KV_TRY(printing::print_test_page(runner, printer, which));
    return std::string("null");
  };
  c.list = [runner]() -> CommandResult {
    auto outcome = printing::list_printers(runner);
    // A failed listing becomes the command's error with its message; otherwise the printer list is
    // answered as a JSON value.
    if (!outcome.ok()) return Error(outcome.failure.message);
    return value_json(*outcome.reply);
  };
  return c;
}

}  // namespace kv
