/*
 * Routes a page command to its body. The name is looked up in a fixed table, arguments are decoded
 * through CommandArgs, and the result goes back through the call's reply as JSON text together
 * with a success flag. Inline commands run and answer on the calling thread. Task commands copy
 * what they need into a closure, run on the print pool or the general pool, and answer when they
 * finish. Printing and WhatsApp bodies come from slots on DesktopApp, and an empty slot makes the
 * handler return false without answering.
 */
#include "shell/desktop/desktop_invoke_handler.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>

#include "shell/desktop/command_args.h"
#include "shell/desktop/window_commands.h"
#include "store/backup.h"

namespace kv {

using nlohmann::json;

namespace {

// Each branch of the handler below chooses inline or task by itself, so the kind listed here must
// be kept in step with it; a listed name that has no branch ends in the final else.
constexpr std::array<CommandInfo, 23> kCommands{{
    {"desktop_backup_db", CommandKind::Inline},
    {"desktop_check_update", CommandKind::Task},
    {"desktop_close", CommandKind::Inline},
    {"desktop_install_update", CommandKind::Inline},
    {"desktop_is_fullscreen", CommandKind::Inline},
    {"desktop_is_maximized", CommandKind::Inline},
    {"desktop_minimize", CommandKind::Inline},
    {"desktop_open_data_dir", CommandKind::Inline},
    {"desktop_open_external", CommandKind::Inline},
    {"desktop_print_list", CommandKind::Task},
    {"desktop_print_orders", CommandKind::Task},
    {"desktop_print_save_station", CommandKind::Inline},
    {"desktop_print_settings", CommandKind::Inline},
    {"desktop_print_test", CommandKind::Task},
    {"desktop_toggle_fullscreen", CommandKind::Inline},
    {"desktop_toggle_maximize", CommandKind::Inline},
    {"desktop_update_status", CommandKind::Inline},
    {"desktop_whatsapp_bridge", CommandKind::Task},
    {"desktop_whatsapp_embed", CommandKind::Task},
    {"desktop_whatsapp_layout", CommandKind::Task},
    {"desktop_whatsapp_set_assistant", CommandKind::Inline},
    {"desktop_whatsapp_set_store", CommandKind::Task},
    {"desktop_whatsapp_status", CommandKind::Inline},
}};

using Reply = std::function<void(bool, std::string)>;
using Body = std::function<CommandResult()>;

// On success the body's JSON text is sent as it is; on failure the message is wrapped by
// error_json, so the page always receives JSON.
void answer(const Reply& reply, const CommandResult& result) {
  if (result.ok())
    reply(true, result.value());
  else
    reply(false, error_json(result.error().message));
}

// Commands that have no value answer with the JSON literal null.
CommandResult null_answer() { return std::string("null"); }

CommandResult status_answer(const Status& st) {
  if (!st) return st.error();
  return null_answer();
}

CommandResult bool_answer(bool b) { return std::string(b ? "true" : "false"); }

// Starts body on `pool`; its answer (or the text of an abnormal failure)
// goes to the page.
void spawn_on(TaskPool& pool, const Reply& reply, Body body) {
  // reply and body are captured by value because the task runs after the handler has returned;
  // exceptions are caught so that a throwing body still sends a failed answer.
  pool.spawn([reply, body = std::move(body)] {
    try {
      answer(reply, body());
    } catch (const std::exception& e) {
      reply(false, error_json(e.what()));
    } catch (...) {
      reply(false, error_json("Falha inesperada na tarefa"));
    }
  });
}

void spawn(DesktopApp& app, const Reply& reply, Body body) { spawn_on(app.tasks(), reply, std::move(body)); }

// Print jobs may hold a thread for their whole deadline: they run on the
// print pool, so they never delay the other commands.
void spawn_print(DesktopApp& app, const Reply& reply, Body body) { spawn_on(app.print_tasks(), reply, std::move(body)); }

}  // namespace

// The text is serialised as a JSON string literal; error_handler_t::replace substitutes U+FFFD for
// invalid UTF-8 instead of throwing, for example in an exception message.
std::string error_json(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string value_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The ordered_json overload keeps the keys in insertion order.
std::string value_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Uses exact, case-sensitive comparison; nullptr means the name is not a desktop command.
const CommandInfo* find_desktop_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(),
                         [&](const CommandInfo& c) { return c.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

bool desktop_invoke_handler(DesktopApp& app, const platform::PageCall& call) {
  const CommandInfo* info = find_desktop_command(call.name);
  if (!info) return false;
  const std::string& name = call.name;
  const Reply& reply = call.reply;
  const CommandArgs args(name, call.args);
  // window may be nullptr; the window commands receive it as it is.
  platform::Window* window = app.platform().window(call.window_label);
  // app.state() must be non-null, because it is dereferenced for every command, including those
  // that do not use it.
  DesktopState& state = *app.state();

  // Decodes an argument or answers its error and stops.
#define KV_ARG(decl, expr)                              \
  auto KV_CONCAT_(arg_, __LINE__) = (expr);             \
  if (!KV_CONCAT_(arg_, __LINE__).ok()) {               \
    answer(reply, KV_CONCAT_(arg_, __LINE__).error());  \
    return true;                                        \
  }                                                     \
  decl = std::move(KV_CONCAT_(arg_, __LINE__)).value()
// Both macros answer the error and return true, so the call counts as handled and the body never
// runs; KV_ARG names its temporary with __LINE__ so that several uses in one branch do not
// collide.
#define KV_CHECK(expr)                 \
  if (auto st_ = (expr); !st_.ok()) {  \
    answer(reply, st_.error());        \
    return true;                       \
  }

  // Window and data commands.
  if (name == "desktop_close") {
    desktop_close(app);
    answer(reply, null_answer());
  } else if (name == "desktop_minimize") {
    desktop_minimize(window);
    answer(reply, null_answer());
  } else if (name == "desktop_is_maximized") {
    answer(reply, bool_answer(desktop_is_maximized(window)));
  } else if (name == "desktop_is_fullscreen") {
    answer(reply, bool_answer(desktop_is_fullscreen(window)));
  } else if (name == "desktop_toggle_maximize") {
    answer(reply, bool_answer(desktop_toggle_maximize(window)));
  } else if (name == "desktop_toggle_fullscreen") {
    answer(reply, bool_answer(desktop_toggle_fullscreen(window)));
  } else if (name == "desktop_open_data_dir") {
    answer(reply, status_answer(desktop_open_data_dir(app)));
  } else if (name == "desktop_backup_db") {
    auto path = desktop_backup_db(state);
    answer(reply, path ? CommandResult(value_json(json(*path))) : CommandResult(path.error()));
  } else if (name == "desktop_open_external") {
    KV_ARG(std::string url, args.text("url"));
    answer(reply, status_answer(desktop_open_external(app, url)));
  }
  // Updates.
  else if (name == "desktop_update_status") {
    answer(reply, value_json(desktop_update_status(app.updates()).to_json()));
  } else if (name == "desktop_check_update") {
    // The updates handle is copied into the closure, so the worker holds its own handle rather
    // than reaching through app.
    DesktopUpdates updates = app.updates();
    spawn(app, reply, [updates]() mutable -> CommandResult {
      KV_ASSIGN(auto status, desktop_check_update(updates));
      return value_json(status.to_json());
    });
  } else if (name == "desktop_install_update") {
    LocalDb db = state.db;
    auto backup = [db]() -> Status {
      auto path = backup_local_db(db);
      if (!path) return path.error();
      return {};
    };
    answer(reply, status_answer(desktop_install_update(app.updates(), backup)));
  }
  // Printing.
  else if (name == "desktop_print_settings") {
    // An empty slot returns false before any argument is decoded, so the call is refused as
    // unknown rather than answered.
    if (!app.print.settings) return false;
    KV_ARG(std::string workspace, args.text("workspace"));
    answer(reply, app.print.settings(state, workspace));
  } else if (name == "desktop_print_save_station") {
    if (!app.print.save_station) return false;
    KV_ARG(std::string workspace, args.text("workspace"));
    // check_station_settings decodes the record in full, but the body receives the original JSON,
    // not the decoded settings.
    KV_ARG(json settings, args.record("settings"));
    KV_CHECK(check_station_settings(args, "settings", settings));
    answer(reply, app.print.save_station(state, workspace, settings));
  } else if (name == "desktop_print_orders") {
    if (!app.print.orders) return false;
    KV_ARG(std::string workspace, args.text("workspace"));
    KV_ARG(json tickets, args.list("tickets"));
    KV_CHECK(check_tickets(args, "tickets", tickets));
    // Copying the shared_ptr keeps DesktopState alive until the print job ends.
    auto body = app.print.orders;
    auto shared = app.state();
    spawn_print(app, reply, [body, shared, workspace, tickets] { return body(*shared, workspace, tickets); });
  } else if (name == "desktop_print_test") {
    if (!app.print.test) return false;
    KV_ARG(std::string station, args.text("station"));
    // The station is checked before the printer is read, so a bad station is the error reported
    // even when printer is missing too.
    KV_CHECK(check_station(args, "station", json(station)));
    KV_ARG(std::string printer, args.text("printer"));
    auto body = app.print.test;
    spawn_print(app, reply, [body, station, printer] { return body(station, printer); });
  } else if (name == "desktop_print_list") {
    if (!app.print.list) return false;
    auto body = app.print.list;
    spawn_print(app, reply, [body] { return body(); });
  }
  // WhatsApp.
  else if (name == "desktop_whatsapp_status") {
    if (!app.whatsapp.status) return false;
    answer(reply, app.whatsapp.status());
  } else if (name == "desktop_whatsapp_set_assistant") {
    if (!app.whatsapp.set_assistant) return false;
    KV_ARG(bool enabled, args.boolean("enabled"));
    answer(reply, app.whatsapp.set_assistant(enabled));
  } else if (name == "desktop_whatsapp_set_store") {
    if (!app.whatsapp.set_store) return false;
    KV_ARG(std::string slug, args.text("slug"));
    KV_ARG(std::string store_name, args.text("name"));
    auto body = app.whatsapp.set_store;
    spawn(app, reply, [body, slug, store_name] { return body(slug, store_name); });
  } else if (name == "desktop_whatsapp_layout") {
    if (!app.whatsapp.layout) return false;
    KV_ARG(std::string panel, args.text("panelId"));
    // A missing or null frame reaches the layout body as nullopt, and only a present frame is
    // shape-checked.
    KV_ARG(std::optional<json> frame, args.optional_value("frame"));
    if (frame) KV_CHECK(check_whatsapp_frame(args, "frame", *frame));
    KV_ARG(bool obscured, args.boolean("obscured"));
    auto body = app.whatsapp.layout;
    spawn(app, reply, [body, panel, frame, obscured] { return body(panel, frame, obscured); });
  } else if (name == "desktop_whatsapp_embed") {
    if (!app.whatsapp.embed) return false;
    KV_ARG(std::string panel, args.text("panelId"));
    // value() rejects a missing or null frame, so embed always gets a frame that has passed the
    // shape check.
    KV_ARG(json frame, args.value("frame"));
    KV_CHECK(check_whatsapp_frame(args, "frame", frame));
    auto body = app.whatsapp.embed;
    spawn(app, reply, [body, panel, frame] { return body(panel, frame); });
  } else if (name == "desktop_whatsapp_bridge") {
    if (!app.whatsapp.bridge) return false;
    KV_ARG(json request, args.object("request"));
    KV_CHECK(check_bridge_request(args, "request", request));
    auto body = app.whatsapp.bridge;
    // The calling view's label is copied so the bridge body knows which view made the request.
    std::string view = call.view_label;
    spawn(app, reply, [body, view, request] { return body(view, request); });
  } else {
    return false;
  }
#undef KV_ARG
#undef KV_CHECK
  return true;
}

}  // namespace kv
