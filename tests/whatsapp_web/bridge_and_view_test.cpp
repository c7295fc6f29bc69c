/*
 * Tests the embedded store view: frame validation, the navigation filter, creating and moving the
 * per-store view, panel layout, and the page-to-host bridge. The fixture selects a store before
 * every test, so the view is named "whatsapp-pizzaria-boa" and its profile lives under that slug.
 * Bridge requests go through decode_bridge_request and then whatsapp_bridge with a caller view
 * name, so each bridge test covers both decoding and the check that the caller is the live view of
 * the current store. Fixture state carries over between steps, so many assertions depend on the
 * calls made earlier in the same test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <sstream>
#include <vector>

#include "whatsapp_fixture.h"
#include "whatsapp_web/store_commands.h"
#include "whatsapp_web/view_commands.h"
#include "whatsapp_web/whatsapp_bridge.h"
#include "whatsapp_web/whatsapp_log.h"

namespace kv::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Shared valid rectangle; the fractional y of 20.5 checks that non-integer positions reach the
// bounds unrounded.
const json kFrame = {{"x", 10}, {"y", 20.5}, {"width", 600}, {"height", 400}};

class StoreView : public WhatsAppFixture {
 protected:
  void SetUp() override {
    WhatsAppFixture::SetUp();
    // Runs before each test body, so every StoreView test starts with this slug selected and no
    // view created yet.
    ASSERT_TRUE(desktop_whatsapp_set_store(wa, "pizzaria-boa", "Pizzaria Boa").ok());
  }

  void embed(const std::string& panel = "painel-1") {
    auto st = open_whatsapp_webview(wa, panel, kFrame);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }

  // A decoding error returns before whatsapp_bridge is called, so a malformed request never
  // reaches the view check; the default view name is the one built from the fixture's slug.
  Result<nlohmann::ordered_json> bridge(const json& request, const std::string& view = "whatsapp-pizzaria-boa") {
    auto decoded = decode_bridge_request(request);
    if (!decoded) return decoded.error();
    return whatsapp_bridge(wa, view, *decoded);
  }

  // The answer as the page receives it: its JSON text, members in order.
  std::string ok_text(const json& request) {
    auto r = bridge(request);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    // A failed call yields empty text, and ok() then fails the test through json::parse throwing
    // on it.
    return r.ok() ? r->dump() : std::string();
  }

  json ok(const json& request) { return json::parse(ok_text(request)); }
};

TEST_F(StoreView, FrameChecks) {
  EXPECT_TRUE(whatsapp_frame_to_bounds(kFrame).ok());
  // The same rectangle as a list of four numbers in the order x, y, width,
  // height.
  auto listed = whatsapp_frame_to_bounds(json::array({10, 20.5, 600, 400}));
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_DOUBLE_EQ(listed->y, 20.5);
  EXPECT_DOUBLE_EQ(listed->width, 600);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each entry breaks one rule: a width of 0.5, a negative x, NaN, infinity, a missing member,
  // three or five list items, the same two faults in list form, a string item, or a bare number;
  // all must give kBadFrameText.
  for (const json& bad : {json{{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 10}},
                          json{{"x", -1}, {"y", 0}, {"width", 10}, {"height", 10}},
                          json{{"x", 0}, {"y", 0}, {"width", nan}, {"height", 10}},
                          json{{"x", inf}, {"y", 0}, {"width", 10}, {"height", 10}},
                          json{{"x", 0}, {"y", 0}, {"width", 10}}, json::array({1, 2, 3}),
                          json::array({1, 2, 3, 4, 5}), json::array({0, 0, 0.5, 10}), json::array({-1, 0, 10, 10}),
                          json::array({0, 0, "10", 10}), json(10)}) {
    auto r = whatsapp_frame_to_bounds(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, kBadFrameText);
  }
  // A bad frame is refused before any view is made, so the host map stays empty.
  EXPECT_EQ(open_whatsapp_webview(wa, "p", json{{"x", -1}, {"y", 0}, {"width", 10}, {"height", 10}}).error().message,
            kBadFrameText);
  EXPECT_TRUE(views->views.empty());
}

TEST_F(StoreView, NavigationFilter) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://web.whatsapp.com/", true},
      {"https://WEB.whatsapp.com/send?phone=1", true},
      {"about:blank", true},
      {"http://web.whatsapp.com/", false},
      {"https://evil.example/", false},
      {"https://web.whatsapp.com.evil.example/", false},
      {"https://web.whatsapp.com:8443/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_whatsapp_navigation(wa.settings, c.url), c.allowed) << c.url;
}

TEST_F(StoreView, EmbedCreatesOneViewPerStoreAndMovesIt) {
  embed("painel-1");
  ASSERT_EQ(views->views.count("whatsapp-pizzaria-boa"), 1u);
  const auto& view = views->views["whatsapp-pizzaria-boa"];
  EXPECT_EQ(view.view.url, "https://web.whatsapp.com/");
  EXPECT_EQ(view.view.user_agent, kWhatsAppUserAgent);
  // The profile folder is per slug, so two stores never share a session.
  EXPECT_EQ(view.view.data_dir, dir / "whatsapp-webview" / "pizzaria-boa");
  EXPECT_TRUE(std::filesystem::is_directory(view.view.data_dir));
  EXPECT_EQ(view.view.init_script, "/* page script */");
  EXPECT_DOUBLE_EQ(view.bounds.y, 20.5);
  ASSERT_TRUE(view.view.navigation_allowed);
  EXPECT_FALSE(view.view.navigation_allowed("https://example.com/"));
  EXPECT_TRUE(state().open && state().visible);
  EXPECT_EQ(state().panel_id, "painel-1");
  EXPECT_NE(read_log().find("Creating WhatsApp WebView for slug=pizzaria-boa (script_bytes=17)"), std::string::npos);

  // Embedding again from another panel reuses the view: there is still one create entry, the last
  // host call is a show, and panel ownership moves to the new panel.
  embed("painel-2");
  EXPECT_EQ(views->views.size(), 1u);
  EXPECT_EQ(std::count(views->log.begin(), views->log.end(), "create whatsapp-pizzaria-boa"), 1);
  EXPECT_EQ(views->log.back(), "show whatsapp-pizzaria-boa");
  EXPECT_EQ(state().panel_id, "painel-2");
}

TEST_F(StoreView, EmbedRefusals) {
  // Checks run in order: no store selected, then no main window, then a host failure whose text is
  // passed through unchanged.
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "", "").ok());
  EXPECT_EQ(open_whatsapp_webview(wa, "p", kFrame).error().message, kNoStoreText);
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "loja", "Loja").ok());
  views->main_window = false;
  EXPECT_EQ(open_whatsapp_webview(wa, "p", kFrame).error().message, kNoMainWindowText);
  views->main_window = true;
  views->fail = true;
  EXPECT_EQ(open_whatsapp_webview(wa, "p", kFrame).error().message, "falha da janela");
  EXPECT_FALSE(state().open);
  // A data folder that cannot hold the profile.
  views->fail = false;
  std::filesystem::remove_all(dir / "whatsapp-webview");
  // A regular file where the profile root folder should be makes folder creation fail, which is
  // reported with kProfileFailedPrefix.
  std::ofstream(dir / "whatsapp-webview") << "x";
  auto st = open_whatsapp_webview(wa, "p", kFrame);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message.starts_with(kProfileFailedPrefix)) << st.error().message;
  // A poisoned slug lock gives kStoreUnavailableText rather than a crash.
  state().store_slug.poison_for_testing();
  EXPECT_EQ(open_whatsapp_webview(wa, "p", kFrame).error().message, kStoreUnavailableText);
}

TEST_F(StoreView, LayoutFollowsTheOwningPanelOnly) {
  embed("painel-1");
  views->log.clear();
  // Another panel's layout does nothing.
  EXPECT_TRUE(desktop_whatsapp_layout(wa, "painel-x", kFrame, true).ok());
  EXPECT_TRUE(views->log.empty());
  // Obscured hides the view but the status still says visible.
  ASSERT_TRUE(desktop_whatsapp_layout(wa, "painel-1", kFrame, true).ok());
  // Obscured hides the native view while the status keeps reporting visible, since the panel still
  // owns it.
  EXPECT_FALSE(views->views["whatsapp-pizzaria-boa"].visible);
  EXPECT_EQ(desktop_whatsapp_status(wa)["visible"], true);
  ASSERT_TRUE(desktop_whatsapp_layout(wa, "painel-1", kFrame, false).ok());
  EXPECT_TRUE(views->views["whatsapp-pizzaria-boa"].visible);
  EXPECT_EQ(desktop_whatsapp_layout(wa, "painel-1", json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 1}}, false)
                .error()
                .message,
            kBadFrameText);
  // No frame: the panel lets the view go; later layouts do nothing.
  ASSERT_TRUE(desktop_whatsapp_layout(wa, "painel-1", std::nullopt, false).ok());
  EXPECT_FALSE(views->views["whatsapp-pizzaria-boa"].visible);
  EXPECT_EQ(desktop_whatsapp_status(wa)["visible"], false);
  EXPECT_EQ(desktop_whatsapp_status(wa)["open"], true);
  views->log.clear();
  EXPECT_TRUE(desktop_whatsapp_layout(wa, "painel-1", kFrame, false).ok());
  EXPECT_TRUE(views->log.empty());
  embed("painel-3");
  EXPECT_TRUE(views->views["whatsapp-pizzaria-boa"].visible);
}

TEST_F(StoreView, BridgeAnswersOnlyTheLiveViewOfTheStore) {
  // Never opened.
  EXPECT_EQ(bridge({{"action", "config"}}).error().message, kStoreViewClosedText);
  embed();
  EXPECT_TRUE(bridge({{"action", "config"}}).ok());
  // Any name other than the live store view, including the main window, is refused.
  EXPECT_EQ(bridge({{"action", "config"}}, "whatsapp-outra").error().message, kStoreViewClosedText);
  EXPECT_EQ(bridge({{"action", "config"}}, "main").error().message, kStoreViewClosedText);
  // The store changed: the old view is refused.
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "outra", "Outra").ok());
  // After a store switch both the old view and the new, not-yet-embedded name are refused.
  EXPECT_EQ(bridge({{"action", "config"}}).error().message, kStoreViewClosedText);
  EXPECT_EQ(bridge({{"action", "config"}}, "whatsapp-outra").error().message, kStoreViewClosedText);
  state().view_lock.poison_for_testing();
  // With the view lock poisoned the bridge answers kBridgeUnavailableText instead of the
  // closed-view text.
  EXPECT_EQ(bridge({{"action", "config"}}, "whatsapp-outra").error().message, kBridgeUnavailableText);
}

TEST_F(StoreView, BridgeDecodingErrors) {
  // Each case misses a required member or has the wrong type; every error text must contain
  // "request" in quotes.
  for (const json& bad : {json{{"action", "status"}}, json{{"action", "heartbeat"}},
                          json{{"action", "heartbeat"}, {"connected", "sim"}},
                          json{{"action", "heartbeat"}, {"connected", true}, {"engineReady", 1}},
                          json{{"action", "chat-pause"}, {"chatKey", "a"}},
                          json{{"action", "reply-plan"}, {"chatKey", 1}, {"text", "oi"}},
                          json{{"action", "can-send"}}, json{{"action", "log"}, {"level", "info"}}, json{{"x", 1}}}) {
    auto r = decode_bridge_request(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().message.find("\"request\""), std::string::npos) << r.error().message;
  }
  // Unknown members such as "extra" are ignored.
  EXPECT_TRUE(decode_bridge_request({{"action", "heartbeat"}, {"connected", true}, {"activeChatTitle", nullptr},
                                     {"extra", 1}})
                  .ok());
  // Optional members may be null, which means absent.
  auto with_null = decode_bridge_request({{"action", "heartbeat"}, {"connected", true}, {"engineReady", nullptr}});
  ASSERT_TRUE(with_null.ok()) << with_null.error().message;
  EXPECT_FALSE(std::get<bridge::Heartbeat>(*with_null).engine_ready.has_value());
}

TEST_F(StoreView, BridgeActions) {
  embed();
  // heartbeat
  state().assistant_enabled = true;
  state().handled_count = 2;
  // A heartbeat with connected false turns the assistant and the engine off even though
  // engineReady is true; the answer carries only assistantEnabled and handledCount.
  EXPECT_EQ(ok({{"action", "heartbeat"}, {"connected", false}, {"engineReady", true}}),
            json({{"assistantEnabled", false}, {"handledCount", 2}}));
  EXPECT_FALSE(state().engine_ready);
  EXPECT_EQ(ok({{"action", "heartbeat"}, {"connected", true}, {"engineReady", true}, {"activeChatTitle", "Ana"}}),
            json({{"assistantEnabled", false}, {"handledCount", 2}}));
  EXPECT_TRUE(state().engine_ready);
  // A heartbeat without engineReady leaves the earlier engine_ready value in place.
  ok({{"action", "heartbeat"}, {"connected", true}});
  EXPECT_TRUE(state().engine_ready);
  ASSERT_TRUE(*desktop_whatsapp_set_assistant(wa, true));

  // chat-pause, can-send
  EXPECT_EQ(ok({{"action", "can-send"}, {"chatKey", "a@c.us"}}), true);
  EXPECT_EQ(ok({{"action", "chat-pause"}, {"chatKey", "a@c.us"}, {"paused", true}}), json({{"paused", true}}));
  EXPECT_EQ(ok({{"action", "can-send"}, {"chatKey", "a@c.us"}}), false);
  // An empty chat key is answered as paused and logged, but is not stored, so the set still holds
  // one chat.
  EXPECT_EQ(ok({{"action", "chat-pause"}, {"chatKey", ""}, {"paused", true}}), json({{"paused", true}}));
  EXPECT_EQ(state().paused_chats.get()->size(), 1u);
  EXPECT_NE(read_log().find("Chat pause a@c.us -> true"), std::string::npos);
  EXPECT_NE(read_log().find("Chat pause  -> true"), std::string::npos);

  // config
  EXPECT_EQ(ok_text({{"action", "config"}}),
            R"({"storeName":"Pizzaria Boa","menuUrl":"https://kivrotan.com.br/delivery/pizzaria-boa",)"
            R"("pausedChats":["a@c.us"],"assistantEnabled":true,"handledCount":2})");
  auto config = ok({{"action", "config"}});
  EXPECT_EQ(config["storeName"], "Pizzaria Boa");
  EXPECT_EQ(config["menuUrl"], "https://kivrotan.com.br/delivery/pizzaria-boa");
  EXPECT_EQ(config["pausedChats"], json::array({"a@c.us"}));
  EXPECT_EQ(config["assistantEnabled"], true);

  // reply-plan
  auto plan = ok({{"action", "reply-plan"}, {"chatKey", "b@c.us"}, {"text", "Boa noite!"}});
  EXPECT_NE(plan["reply"].get<std::string>().find("https://kivrotan.com.br/delivery/pizzaria-boa"),
            std::string::npos);
  EXPECT_EQ(plan["paused"], false);
  // A second message on the same chat falls in the cooldown: the reply is null, reason is
  // "cooldown", and handled_count stays at 3.
  EXPECT_EQ(ok_text({{"action", "reply-plan"}, {"chatKey", "b@c.us"}, {"text", "oi"}}),
            R"({"reply":null,"reason":"cooldown"})");
  EXPECT_NE(read_log().find("ReplyPlan chat=b@c.us matched=true reason=matched"), std::string::npos);
  EXPECT_NE(read_log().find("ReplyPlan chat=b@c.us matched=false reason=cooldown"), std::string::npos);
  EXPECT_EQ(state().handled_count, 3u);

  // log
  EXPECT_EQ(ok({{"action", "log"}, {"level", "ERROR"}, {"message", std::string(500, 'e')}}), json({{"ok", true}}));
  EXPECT_EQ(*state().last_error.get(), std::optional<std::string>(std::string(500, 'e')));
  ok({{"action", "log"}, {"level", "info"}, {"message", "nada"}});
  EXPECT_TRUE(state().last_error.get()->has_value());
  ok({{"action", "log"}, {"level", "Ok"}, {"message", "pronto"}});
  EXPECT_FALSE(state().last_error.get()->has_value());

  // The assistant off answers false for every chat.
  ASSERT_FALSE(*desktop_whatsapp_set_assistant(wa, false));
  EXPECT_EQ(ok({{"action", "can-send"}, {"chatKey", "c@c.us"}}), false);
}

TEST_F(StoreView, BridgeLogKeepsOneEntryPerLine) {
  embed();
  std::filesystem::remove(dir / kWhatsAppLogName);
  const std::string forged = "ok] x\n[2026-01-01T00:00:00.000Z] [OK";
  // A level carrying a line break and a fake timestamp is flattened into one line and cut to 16
  // characters.
  ok({{"action", "log"}, {"level", forged}, {"message", "Sent auto-reply to 5511@c.us"}});
  ok({{"action", "log"}, {"level", std::string(100 * 1024, 'l')}, {"message", "nível enorme"}});
  std::vector<std::string> lines;
  std::istringstream log(read_log());
  // Only the first 120 characters are compared, enough to cover the level and message prefix.
  for (std::string line; std::getline(log, line);) lines.push_back(line.substr(0, 120));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[2027-01-15T08:00:00.000Z] [OK] X [2026-01-0] Sent auto-reply to 5511@c.us",
                       "[2027-01-15T08:00:00.000Z] [" + std::string(16, 'L') + "] nível enorme",
                   }));
  // The level is compared whole, before any cleaning.
  EXPECT_FALSE(state().last_error.get()->has_value());
}

// Something in the log's place that an open would wait on (a FIFO without a
// reader) holds up neither the caller nor anyone waiting for the view lock.
TEST_F(StoreView, AFifoInPlaceOfTheLogHoldsUpNothing) {
  // A FIFO with no reader in place of the log file, which an ordinary open would block on.
  ASSERT_EQ(::mkfifo((dir / kWhatsAppLogName).c_str(), 0600), 0);
  struct Step {
    const char* name;
    std::function<bool()> run;
  } steps[] = {
      {"embed", [&] { return open_whatsapp_webview(wa, "painel-1", kFrame).ok(); }},
      {"log", [&] { return bridge({{"action", "log"}, {"level", "error"}, {"message", "falhou"}}).ok(); }},
      {"chat-pause", [&] { return bridge({{"action", "chat-pause"}, {"chatKey", "a@c.us"}, {"paused", true}}).ok(); }},
      {"reply-plan", [&] { return bridge({{"action", "reply-plan"}, {"chatKey", "b@c.us"}, {"text", "oi"}}).ok(); }},
      {"assistant", [&] { return desktop_whatsapp_set_assistant(wa, false).ok(); }},
      {"layout", [&] { return desktop_whatsapp_layout(wa, "painel-1", kFrame, false).ok(); }},
  };
  for (auto& step : steps) {
    // Each step runs on its own thread and must answer within one second.
    auto done = std::async(std::launch::async, step.run);
    const bool answered = done.wait_for(1s) == std::future_status::ready;
    EXPECT_TRUE(answered) << step.name;
    if (!answered) {
      // Free the stuck writer so the test can end.
      int reader = ::open((dir / kWhatsAppLogName).c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      if (reader >= 0) ::close(reader);
    }
    EXPECT_TRUE(done.get()) << step.name;
  }
  // The error is still recorded in state even though its log line could not be written.
  EXPECT_EQ(state().last_error.get(), std::optional<std::optional<std::string>>(std::string("falhou")));
  // The FIFO is left in place, neither removed nor replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(dir / kWhatsAppLogName));
}

}  // namespace
}  // namespace kv::testing
