// The two synchronous page commands on a workspace's print stations:
// reading both stations' settings and saving one station.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "printing/print_records.h"
#include "store/local_db.h"
#include "store/result.h"

namespace kv::printing {

inline constexpr const char* kPrinterRequiredText = "Escolha uma impressora para ativar a impressão automática.";

// desktop_print_settings: [BAR settings, COZINHA settings]; creates the
// tables when missing.
Result<nlohmann::ordered_json> desktop_print_settings(const LocalDb& db, const std::string& workspace);

// desktop_print_save_station: null once saved. Switching a station on with a
// blank printer is refused before the store is touched.
Result<nlohmann::ordered_json> desktop_print_save_station(const LocalDb& db, const std::string& workspace,
                                                          const StationSettings& settings);

}  // namespace kv::printing
