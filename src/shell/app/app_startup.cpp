#include "shell/app/app_startup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "build_settings.h"
#include "printing/print_queue.h"
#include "shell/app/local_router.h"
#include "shell/app/start_url.h"
#include "shell/app/startup_env.h"
#include "shell/realtime/realtime_hub.h"
#include "shell/server/local_server.h"
#include "shell/server/static_ui.h"
#include "store/data_dir.h"
#include "store/open_local_db.h"
#include "store/program_run.h"

namespace kv {

namespace {

// How long the exit waits for the store's reads and write under way; a
// write held up by another process's lock waits up to 5 s, the exit not.
constexpr std::chrono::milliseconds kStoreCloseBound{1500};

// Ends the process at once with a start-up failure. Threads may be running
// (the server), so no static destructor runs after this.
[[noreturn]] void fatal(const std::string& message) {
  std::cout.flush();
  std::cerr << message << std::endl;
  std::_Exit(kFatalExitCode);
}

// Desktops often start programs with a soft limit of 1,024 descriptors; the
// local server holds one per client connection. Raise it to the hard limit.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Tickets whose printing a previous run never saw end (it was killed, it
// crashed, the power went) are claimed by nothing now: they print when the
// page sends them again. A failure here stops nothing; those tickets then
// stay as they were.
void release_interrupted_prints(const LocalDb& db, bool running_instance) {
  auto released = printing::release_unfinished_print_claims(db, running_instance);
  if (!released)
    std::cerr << "Falha ao liberar impressões interrompidas: " << released.error().message << std::endl;
  else if (*released > 0)
    std::cout << "Impressões interrompidas liberadas: " << *released << std::endl;
}

}  // namespace

int run_app(const std::vector<std::string>& args, const AppHooks& hooks) {
  if (hooks.before_threads) hooks.before_threads();
  raise_descriptor_limit();

  // The data folder names the single-instance endpoint, so it comes first;
  // the store is opened only once this process is the running instance.
  auto data_dir = resolve_data_dir();
  if (!data_dir) fatal(std::string(kStoreFailedText) + ": " + data_dir.error().message);

  auto claim = claim_single_instance(build::kIdentifier, *data_dir, args, hooks.on_second_instance);
  if (claim && claim->handed_over) {
    std::cout << build::kProductName << " já está em execução; a instância aberta foi chamada." << std::endl;
    return 0;
  }
  // A single-instance failure (no socket available) does not stop the program.
  if (!claim) std::cerr << claim.error().message << std::endl;

  auto db = open_local_db(*data_dir);
  if (!db) fatal(std::string(kStoreFailedText) + ": " + db.error().message);
  std::cout << "Pasta de dados: " << db->data_dir().string() << '\n'
            << "Banco local: " << db->db_path().string() << std::endl;
  // This run, as every process on the computer sees it: the claims it makes
  // stay its own until it ends, whatever instance starts meanwhile. Without
  // it (the folder takes no file) its claims name no run.
  if (auto run = begin_program_run(*data_dir); !run)
    std::cerr << "Falha ao registrar a execução do programa: " << run.error().message << std::endl;
  // Claims are taken back only from runs that have ended; claims that name
  // no run only by the running instance (another instance may be printing
  // them now).
  release_interrupted_prints(*db, claim && claim->primary);

  auto hub = create_realtime_hub();
  SyncSetup sync = setup_sync(*db, hub, hooks.notify);
  auto ui_dir = resolve_program_ui_dir();

  auto server = LocalServer::bind(kPreferredLocalPort);
  if (!server) fatal(server.error().message);
  const uint16_t port = (*server)->port();

  ApiState api;
  api.db = *db;
  api.sync = sync.state;
  api.ui_dir = ui_dir;
  api.hub = hub;
  api.wake_sync = sync.wake;
  (*server)->start(build_local_router(), api);

  if (legacy_sync_enabled() && sync.start_background) sync.start_background();

  std::string url = start_url(http_url_only(env_value(kDesktopUrlEnv)), build::kIdentifier, port,
                              build::kIdentifier, build::kWebOrigin);
  if (auto ok = check_http_url(url); !ok) fatal(std::string(kStartUrlInvalidText) + ": " + ok.error().message);
  std::string origin = local_origin(port);
  if (auto ok = check_http_url(origin); !ok) fatal(std::string(kLocalUrlInvalidText) + ": " + ok.error().message);

  std::cout << "URL inicial: " << url << '\n' << "Servidor local: " << (*server)->local_url() << std::endl;

  RunningApp running;
  running.data_dir = *data_dir;
  running.api = api;
  running.sync = sync;
  running.server = server->get();
  running.start_url = url;
  running.local_origin = origin;
  int code = hooks.wait_for_exit ? hooks.wait_for_exit(running) : 0;

  // The exit: no more hand-overs from now on, no more requests, and nothing
  // waited for long (a handler blocked on the remote or on another
  // process's lock, a background cycle). The store is closed once the reads
  // and the write under way end, so that its log is copied into the
  // database and removed; past the bound the log stays, safe, for the next
  // start. The claim on the data folder goes with the process, once the
  // store is no longer touched; a start meanwhile waits for it and then runs.
  if (claim && claim->primary) claim->primary->stop_accepting();
  (*server)->stop_for_exit();
  (void)db->close(kStoreCloseBound);
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}

}  // namespace kv
