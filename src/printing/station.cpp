/*
 * Maps Station values to their exact upper-case text and back; station_text gives "COZINHA" for
 * any value other than Bar.
 */
#include "printing/station.h"

namespace kv::printing {

const char* station_text(Station station) { return station == Station::Bar ? "BAR" : "COZINHA"; }

std::optional<Station> station_from_text(std::string_view text) {
  if (text == "BAR") return Station::Bar;
  if (text == "COZINHA") return Station::Cozinha;
  return std::nullopt;
}

}  // namespace kv::printing
