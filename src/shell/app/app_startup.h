// Start-up of the program, in order: one instance, the data folder, the
// local store (releasing the print claims a previous run left unfinished),
// the realtime hub, the sync state, the front-end folder, the
// loopback listener, the router and its server, the optional background sync,
// the start URL; then the hooks' wait step keeps the process alive.
//
// Fatal start-up failures write their text on standard error and end the
// process with status 101:
//   "Falha ao inicializar SQLite local do Kivrotan: <cause>"
//   "Falha ao abrir porta local: <cause>"
//   "URL SaaS válida: <cause>"   (KIVROTAN_DESKTOP_URL that cannot be parsed)
//   "URL local válida: <cause>"
// A second start hands over to the running instance and ends with 0 before
// opening the store or binding.
#pragma once

#include <string>
#include <vector>

#include "shell/app/running_app.h"

namespace kv {

inline constexpr int kFatalExitCode = 101;
inline constexpr const char* kStoreFailedText = "Falha ao inicializar SQLite local do Kivrotan";

// Runs the program with these hooks. Ends the process itself once it has
// run (returns only after handing over to a running instance).
int run_app(const std::vector<std::string>& args, const AppHooks& hooks);

}  // namespace kv
