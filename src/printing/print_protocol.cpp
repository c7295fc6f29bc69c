/*
 * Builds the two request objects the parent writes to the runner, with the station sent as its
 * text.
 */
#include "printing/print_protocol.h"

namespace kv::printing {

nlohmann::json list_request() { return {{"action", "list"}}; }

nlohmann::json print_request(const std::string& printer, Station station, const std::vector<std::string>& lines) {
  return {{"action", "print"}, {"printer", printer}, {"station", station_text(station)}, {"lines", lines}};
}

}  // namespace kv::printing
