/*
 * Implements the two print-station commands over the local store. Reading runs inside db.with,
 * creates the print tables when missing and returns one settings object per station, in kStations
 * order. Saving checks the printer first and returns JSON null on success.
 */
#include "printing/station_settings_commands.h"

#include "printing/print_tables.h"
#include "store/unicode_text.h"

namespace kv::printing {

Result<nlohmann::ordered_json> desktop_print_settings(const LocalDb& db, const std::string& workspace) {
  return db.with([&](sql::Connection& conn) -> Result<nlohmann::ordered_json> {
    KV_TRY(ensure_print_tables(conn));
    auto out = nlohmann::ordered_json::array();
    for (Station station : kStations) {
      KV_ASSIGN(auto settings, read_print_station(conn, workspace, station));
      out.push_back(station_settings_json(settings));
    }
    return out;
  });
}

Result<nlohmann::ordered_json> desktop_print_save_station(const LocalDb& db, const std::string& workspace,
                                                          const StationSettings& settings) {
  // A set enabled_since means the station is switched on; a printer name made only of spaces
  // counts as blank after trim_text.
  if (settings.enabled_since && trim_text(settings.printer).empty()) return Error(kPrinterRequiredText);
  KV_TRY(save_print_station(db, workspace, settings));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace kv::printing
