/*
 * Drives the five print commands through the fixture's call dispatcher over the real store. The
 * print runner is replaced by a lambda that records each request, answers a fixed printer list for
 * "list", and otherwise returns answer. The tests cover reading and saving station settings,
 * printing tickets whose items print once per id, runner failures kept on the station instead of
 * failing the call, the list and test-page commands, and argument checks that refuse bad input
 * before the runner is reached.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "desktop_fixture.h"
#include "shell/desktop/print_commands.h"

namespace kv::testing {
namespace {

using nlohmann::json;

// The five print commands through the dispatcher, over the real store and a
// stand-in print runner.
class PrintCommandsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    // requests is appended under mutex on every call, so tests can count and inspect what reached
    // the runner.
    app->print = built_in_print_commands([this](const json& request) {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      if (request["action"] == "list") return printing::PrintOutcome::success(json::array({"Epson", "Bematech"}));
      return answer;
    });
  }

  std::mutex mutex;
  std::vector<json> requests;
  // Tests reassign this between calls to make later runner calls fail.
  printing::PrintOutcome answer = printing::PrintOutcome::success(true);
};

TEST_F(PrintCommandsTest, StationsAreReadSavedAndPrintedThroughTheCommands) {
  auto settings = call("desktop_print_settings", {{"workspace", "loja"}});
  ASSERT_TRUE(settings.ok) << settings.json;
  // A workspace with nothing saved still lists both stations, with an empty printer and null
  // fields.
  EXPECT_EQ(settings.json, R"([{"station":"BAR","printer":"","enabledSince":null,"lastError":null},)"
                           R"({"station":"COZINHA","printer":"","enabledSince":null,"lastError":null}])");

  // The array form of the settings is accepted; the answer is null.
  auto saved = call("desktop_print_save_station",
                    {{"workspace", "loja"}, {"settings", json::array({"BAR", "Epson", "on", nullptr})}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  // A blank printer together with an enabledSince value is refused with the store's message.
  auto blank = call("desktop_print_save_station",
                    {{"workspace", "loja"}, {"settings", {{"station", "COZINHA"}, {"printer", " "}, {"enabledSince", "x"}}}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value(), "Escolha uma impressora para ativar a impressão automática.");

  json ticket = {{"station", "BAR"},
                 {"reference", "Mesa 4"},
                 {"items",
                  {{{"id", "i1"}, {"createdAt", "2200-01-01T00:00:00.000Z"}, {"quantity", 2},
                    {"description", "Água"}, {"notes", ""}}}}};
  // Two identical tickets carry the same item id, so the runner gets one request whose lines are
  // the reference followed by quantity, "x" and description.
  auto printed = call("desktop_print_orders", {{"workspace", "loja"}, {"tickets", {ticket, ticket}}});
  ASSERT_TRUE(printed.ok) << printed.json;
  EXPECT_EQ(printed.json, "null");
  ASSERT_EQ(requests.size(), 1u) << "the item printed once";
  EXPECT_EQ(requests[0]["lines"], json::array({"Mesa 4", "2x Água"}));

  // A print failure does not fail the call: the page reads it on the station.
  answer = printing::PrintOutcome::failed("A impressora sumiu", true);
  // A new item id is needed; reusing "i1" would be treated as already printed and never reach the
  // failing runner.
  ticket["items"][0]["id"] = "i2";
  EXPECT_EQ(call("desktop_print_orders", {{"workspace", "loja"}, {"tickets", {ticket}}}).json, "null");
  // lastError joins the ticket reference and the runner's message.
  EXPECT_EQ(call("desktop_print_settings", {{"workspace", "loja"}}).value()[0]["lastError"],
            "Falha ao enviar Mesa 4: A impressora sumiu");
  EXPECT_EQ(sync_wakes, 0) << "printing is never synchronised";
}

TEST_F(PrintCommandsTest, ListAndTestPageAnswerTheRunnersReplyOrMessage) {
  EXPECT_EQ(call("desktop_print_list").json, R"(["Epson","Bematech"])");
  EXPECT_EQ(call("desktop_print_test", {{"station", "COZINHA"}, {"printer", "Epson"}}).json, "null");
  answer = printing::PrintOutcome::failed("Papel configurado sem area de impressao.", false);
  auto failed = call("desktop_print_test", {{"station", "BAR"}, {"printer", "Epson"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value(), "Papel configurado sem area de impressao.");
  // The requests are the list call, the COZINHA test, and the failing BAR test.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["station"], "COZINHA");
}

// In each case the error names the bad argument in quotes: a lower-case or mixed-case station, a
// non-object ticket, an item without notes, and a printer that is missing or null.
TEST_F(PrintCommandsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  json item = {{"id", "i1"}, {"createdAt", "2026-01-01T00:00:00Z"}, {"quantity", 1}, {"description", "A"}, {"notes", ""}};
  json no_notes = item;
  no_notes.erase("notes");
  struct Case {
    const char* command;
    json args;
    const char* argument;
  } cases[] = {
      {"desktop_print_settings", json::object(), "workspace"},
      {"desktop_print_save_station", {{"workspace", "w"}, {"settings", {{"station", "bar"}, {"printer", "P"}}}}, "settings"},
      {"desktop_print_save_station", {{"workspace", "w"}, {"settings", "BAR"}}, "settings"},
      {"desktop_print_orders", {{"workspace", "w"}, {"tickets", {{{"station", "BAR"}, {"reference", "R"}, {"items", {item}}}, 1}}}, "tickets"},
      {"desktop_print_orders", {{"workspace", "w"}, {"tickets", {{{"station", "BAR"}, {"reference", "R"}, {"items", {no_notes}}}}}}, "tickets"},
      {"desktop_print_test", {{"station", "Cozinha"}, {"printer", "P"}}, "station"},
      {"desktop_print_test", {{"station", "BAR"}}, "printer"},
      {"desktop_print_test", {{"station", "BAR"}, {"printer", nullptr}}, "printer"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    const std::string text = a.value().get<std::string>();
    EXPECT_NE(text.find(std::string("\"") + c.argument + "\""), std::string::npos) << text;
  }
  // No case reached the runner, so validation ends before any printing.
  EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace kv::testing
