// Station: the two print stations of a workspace, the bar and the kitchen.
// In JSON and in the print tables a station is the exact upper-case text
// "BAR" or "COZINHA"; any other text (another capitalisation included) is
// not a station.
#pragma once

#include <optional>
#include <string_view>

namespace kv::printing {

enum class Station { Bar, Cozinha };

inline constexpr Station kStations[] = {Station::Bar, Station::Cozinha};

const char* station_text(Station station);
std::optional<Station> station_from_text(std::string_view text);

}  // namespace kv::printing
