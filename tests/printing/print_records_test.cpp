/*
 * Checks the printing module's record decoders and writer, and the strict JSON parser beneath
 * them. Each test builds JSON values and runs them through decode_station_settings,
 * decode_ticket_item, decode_tickets, station_settings_json or parse_strict_json. It then compares
 * whether decoding succeeded and, for good inputs, the decoded fields or the exact dumped text.
 * Case tables share one loop per test and stream each case's name or dump into the failure output,
 * so a broken row can be found.
 */
#include <gtest/gtest.h>

#include "printing/print_records.h"
#include "printing/strict_json.h"

namespace kv::printing {
namespace {

using nlohmann::json;

// One ticket item with every member present. Only the quantity varies, so a test can put any value
// there and see whether the item decodes; the default 2 decodes.
json item(json quantity = 2) {
  return {{"id", "i1"}, {"createdAt", "2026-01-01T10:00:00.000Z"}, {"quantity", quantity},
          {"description", "Água"}, {"notes", ""}};
}

// The object form ignores unknown names, but its member names are case-sensitive, the station must
// be a known upper-case name and the printer must be text. The array form needs exactly four
// values.
TEST(PrintRecords, StationSettingsAcceptTheObjectAndArrayFormsAndRefuseOtherShapes) {
  struct Case {
    const char* name;
    json value;
    bool ok;
  } cases[] = {
      {"object", {{"station", "BAR"}, {"printer", "P"}, {"enabledSince", "x"}, {"lastError", nullptr}}, true},
      {"options left out", {{"station", "COZINHA"}, {"printer", ""}}, true},
      {"unknown member ignored", {{"station", "BAR"}, {"printer", "P"}, {"cor", 1}}, true},
      {"array form", json::array({"BAR", "P", nullptr, nullptr}), true},
      {"array too short", json::array({"BAR", "P"}), false},
      {"array too long", json::array({"BAR", "P", nullptr, nullptr, 1}), false},
      {"lower-case station", {{"station", "bar"}, {"printer", "P"}}, false},
      {"mixed-case station", {{"station", "Cozinha"}, {"printer", "P"}}, false},
      {"unknown station", {{"station", "COPA"}, {"printer", "P"}}, false},
      {"no station", {{"printer", "P"}}, false},
      {"no printer", {{"station", "BAR"}}, false},
      {"printer null", {{"station", "BAR"}, {"printer", nullptr}}, false},
      {"member names are case-sensitive", {{"Station", "BAR"}, {"printer", "P"}}, false},
      {"enabledSince not text", {{"station", "BAR"}, {"printer", "P"}, {"enabledSince", true}}, false},
      {"lastError not text", {{"station", "BAR"}, {"printer", "P"}, {"lastError", 3}}, false},
      {"text", "BAR", false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_station_settings(c.value);
    // The decoder's message is streamed only when it refused, so a wrongly refused case shows why.
    EXPECT_EQ(decoded.ok(), c.ok) << c.name << ": " << (decoded ? "" : decoded.error().message);
  }
  // The array form maps by position. The printer keeps its surrounding spaces, so decoding does
  // not trim, and a null fourth value leaves last_error empty.
  auto s = decode_station_settings(json::array({"COZINHA", " P ", "2026-01-01T00:00:00Z", nullptr}));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->station, Station::Cozinha);
  EXPECT_EQ(s->printer, " P ");
  EXPECT_EQ(s->enabled_since, "2026-01-01T00:00:00Z");
  EXPECT_FALSE(s->last_error);
}

// 4294967295 is 2^32 - 1 and decodes, while one more does not. 2.0 is refused even though its
// value is whole.
TEST(PrintRecords, QuantityIsAWholeNumberThatFitsIn32Bits) {
  struct Case {
    json quantity;
    bool ok;
  } cases[] = {
      {0, true},           {4294967295ull, true}, {4294967296ull, false}, {-1, false},
      {1.5, false},        {json::parse("2.0"), false}, {"3", false},      {nullptr, false},
  };
  for (const auto& c : cases) {
    auto decoded = decode_ticket_item(item(c.quantity));
    EXPECT_EQ(decoded.ok(), c.ok) << c.quantity.dump();
    if (decoded) {
      // Only accepted cases get here, and all are non-negative integers, so the uint64 read is
      // exact.
      EXPECT_EQ(decoded->quantity, c.quantity.get<std::uint64_t>());
    }
  }
}

// Removing any member fails the whole list, even an item's empty notes. Giving items as a single
// object also fails it.
TEST(PrintRecords, TicketsNeedEveryMemberAndMayUseArrays) {
  json good = {{"station", "BAR"}, {"reference", "Mesa 4"}, {"items", {item()}}};
  ASSERT_TRUE(decode_tickets(json::array({good})).ok());

  json no_notes = good;
  no_notes["items"][0].erase("notes");
  json no_items = good;
  no_items.erase("items");
  json items_not_list = good;
  items_not_list["items"] = item();
  json station_lower = good;
  station_lower["station"] = "cozinha";
  for (const json& bad : {no_notes, no_items, items_not_list, station_lower})
    EXPECT_FALSE(decode_tickets(json::array({bad})).ok()) << bad.dump();
  EXPECT_FALSE(decode_tickets(good).ok()) << "a single ticket is not a list";

  // Tickets nest as [station, reference, items], and each item as [id, createdAt, quantity,
  // description, notes].
  json as_arrays = json::array(
      {json::array({"COZINHA", "Comanda 7", json::array({json::array({"i9", "2026-01-01T10:00:00Z", 3, "X-burger",
                                                                      "sem cebola"})})})});
  auto tickets = decode_tickets(as_arrays);
  ASSERT_TRUE(tickets.ok()) << tickets.error().message;
  ASSERT_EQ(tickets->size(), 1u);
  const Ticket& t = tickets->front();
  EXPECT_EQ(t.station, Station::Cozinha);
  EXPECT_EQ(t.reference, "Comanda 7");
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.items[0].id, "i9");
  EXPECT_EQ(t.items[0].quantity, 3u);
  EXPECT_EQ(t.items[0].notes, "sem cebola");
}

// All four members are written in this order, with null for unset optional text.
TEST(PrintRecords, SettingsAreWrittenInTheirMemberOrderWithNulls) {
  StationSettings s;
  s.station = Station::Cozinha;
  s.printer = "Epson";
  EXPECT_EQ(station_settings_json(s).dump(),
            R"({"station":"COZINHA","printer":"Epson","enabledSince":null,"lastError":null})");
  s.enabled_since = "2026-01-01T00:00:00.000Z";
  s.last_error = "falhou";
  EXPECT_EQ(station_settings_json(s).dump(),
            R"({"station":"COZINHA","printer":"Epson","enabledSince":"2026-01-01T00:00:00.000Z","lastError":"falhou"})");
}

// Duplicates count only within one object. Depth 128 passes and 129 fails, and trailing whitespace
// is allowed.
TEST(StrictJson, RefusesRepeatedMembersAndDeepNesting) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"station":"BAR","printer":"P"})", true},
      {R"({"station":"BAR","station":"COZINHA","printer":"P"})", false},
      {R"([{"id":"a","id":"b"}])", false},
      {R"({"a":{"x":1},"b":{"x":2}})", true},  // the same name in two objects
      {R"({"a":[{"x":1},{"x":2}]})", true},
      {"true\n", true},
      {"", false},
      {"{", false},
      {"true false", false},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_strict_json(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 60);
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
  auto dup = parse_strict_json(R"({"a":1,"a":2})");
  ASSERT_FALSE(dup.ok());
  // The refusal message quotes the repeated name.
  EXPECT_NE(dup.error().message.find("\"a\""), std::string::npos) << dup.error().message;
}

}  // namespace
}  // namespace kv::printing
