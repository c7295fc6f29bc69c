// The six WhatsApp commands with their real bodies, reached the way a page
// reaches them (access table, dispatcher), over the fake platform.
#include "config/service_origins.h"
#include "desktop_fixture.h"
#include "shell/desktop/whatsapp_commands.h"
#include "shell/desktop/window_commands.h"

namespace kv::testing {
namespace {

using nlohmann::json;

// Installs the assistant on top of DesktopFixture and keeps the returned pointer alive for the
// test. bridge() calls the bridge command the way an embedded view does: from the built-in web
// origin and with a view label, by default the label for slug pizzaria-boa.
class WhatsAppCommandsTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    wa = install_whatsapp_assistant(*app);
  }

  Answer bridge(const json& request, const std::string& view = "whatsapp-pizzaria-boa") {
    return call("desktop_whatsapp_bridge", {{"request", request}}, config::built_in_origins().whatsapp_web + "/", view);
  }

  std::shared_ptr<WhatsAppAssistant> wa;
};

TEST_F(WhatsAppCommandsTest, StoreViewAssistantAndBridgeEndToEnd) {
  // Before any store is set, status reports an embedded view that is not open.
  auto status = call("desktop_whatsapp_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.value()["embedded"], true);
  EXPECT_EQ(status.value()["open"], false);

  // A slug with upper case is refused with the invalid-identification message.
  EXPECT_EQ(call("desktop_whatsapp_set_store", {{"slug", "Pizzaria"}, {"name", "x"}}).value(),
            "Identificação da loja inválida.");
  ASSERT_TRUE(call("desktop_whatsapp_set_store", {{"slug", "pizzaria-boa"}, {"name", "Pizzaria Boa"}}).ok);

  const json frame = {{"x", 240}, {"y", 64}, {"width", 800}, {"height", 600}};
  auto embed = call("desktop_whatsapp_embed", {{"panelId", "painel"}, {"frame", frame}});
  ASSERT_TRUE(embed.ok) << embed.json;
  // embed only posts the view creation; drain() runs it, which creates the child named "whatsapp-"
  // plus the slug.
  platform.drain();
  auto* main = platform.main();
  ASSERT_EQ(main->children.count("whatsapp-pizzaria-boa"), 1u);
  const auto& child = main->children["whatsapp-pizzaria-boa"];
  EXPECT_EQ(child.view.start_url, config::built_in_origins().whatsapp_web + "/");
  // Each store gets its own browsing data folder under whatsapp-webview.
  EXPECT_EQ(child.view.data_dir, dir / "whatsapp-webview" / "pizzaria-boa");
  EXPECT_NE(child.view.init_script.find("__KIVROTAN_WA_BRIDGE__"), std::string::npos);
  EXPECT_NE(child.view.init_script.find("wppconnect-team/wa-js"), std::string::npos);
  EXPECT_DOUBLE_EQ(child.bounds.x, 240);
  ASSERT_TRUE(child.view.navigation_allowed);
  EXPECT_FALSE(child.view.navigation_allowed("https://example.com/"));

  // Only the store's view may use the bridge; the main page may not.
  EXPECT_FALSE(call("desktop_whatsapp_bridge", {{"request", {{"action", "config"}}}}).ok);
  EXPECT_EQ(bridge({{"action", "config"}}, "whatsapp-outra").value(), "A janela do WhatsApp desta loja foi fechada.");
  auto config = bridge({{"action", "config"}});
  ASSERT_TRUE(config.ok) << config.json;
  // menuUrl is built from the main domain and the store slug.
  EXPECT_EQ(config.value()["menuUrl"], "https://kivrotan.com.br/delivery/pizzaria-boa");

  // Not logged in yet: the assistant cannot be switched on.
  EXPECT_EQ(call("desktop_whatsapp_set_assistant", {{"enabled", true}}).value(),
            "Conecte o WhatsApp da loja antes de ativar o assistente.");
  ASSERT_TRUE(bridge({{"action", "heartbeat"}, {"connected", true}, {"engineReady", true}}).ok);
  auto on = call("desktop_whatsapp_set_assistant", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.json;
  EXPECT_EQ(on.value(), true);
  platform.drain();
  // Switching the assistant on injects one script into the store's view, again only once drain()
  // runs.
  ASSERT_EQ(main->children["whatsapp-pizzaria-boa"].scripts.size(), 1u);

  auto plan = bridge({{"action", "reply-plan"}, {"chatKey", "5511@c.us"}, {"text", "Oi!"}});
  ASSERT_TRUE(plan.ok) << plan.json;
  EXPECT_NE(plan.value()["reply"].get<std::string>().find("/delivery/pizzaria-boa"), std::string::npos);
  // Each reply plan is counted in handledCount.
  EXPECT_EQ(call("desktop_whatsapp_status").value()["handledCount"], 1);

  // The panel covered, then gone.
  ASSERT_TRUE(call("desktop_whatsapp_layout", {{"panelId", "painel"}, {"frame", frame}, {"obscured", true}}).ok);
  platform.drain();
  EXPECT_FALSE(main->children["whatsapp-pizzaria-boa"].visible);
  ASSERT_TRUE(call("desktop_whatsapp_layout", {{"panelId", "painel"}, {"frame", nullptr}, {"obscured", false}}).ok);
  EXPECT_EQ(call("desktop_whatsapp_status").value()["visible"], false);

  // Closing the main window switches the assistant off.
  desktop_close(*app);
  EXPECT_EQ(call("desktop_whatsapp_status").value()["assistantEnabled"], false);

  // Another store closes this one's view.
  ASSERT_TRUE(call("desktop_whatsapp_set_store", {{"slug", "outra"}, {"name", "Outra"}}).ok);
  platform.drain();
  EXPECT_EQ(main->children.count("whatsapp-pizzaria-boa"), 0u);
  EXPECT_EQ(bridge({{"action", "config"}}).value(), "A janela do WhatsApp desta loja foi fechada.");
}

TEST_F(WhatsAppCommandsTest, EmbedWithoutMainWindowOrStore) {
  const json frame = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
  EXPECT_EQ(call("desktop_whatsapp_embed", {{"panelId", "p"}, {"frame", frame}}).value(),
            "Abra o painel de uma hamburgueria ou pizzaria antes de conectar o WhatsApp.");
  // A fractional width gets the unavailable-area message even with no store set, so the frame is
  // checked before the store.
  EXPECT_EQ(call("desktop_whatsapp_embed", {{"panelId", "p"}, {"frame", {{"x", 0}, {"y", 0}, {"width", 0.5},
                                                                          {"height", 10}}}})
                .value(),
            "Área do WhatsApp indisponível.");
  // A frame may also come as [x, y, width, height]; another list is an
  // argument error.
  EXPECT_EQ(call("desktop_whatsapp_embed", {{"panelId", "p"}, {"frame", json::array({0, 0, 10, 10})}}).value(),
            "Abra o painel de uma hamburgueria ou pizzaria antes de conectar o WhatsApp.");
  auto three = call("desktop_whatsapp_embed", {{"panelId", "p"}, {"frame", json::array({0, 0, 10})}});
  EXPECT_FALSE(three.ok);
  EXPECT_NE(three.value().get<std::string>().find("\"frame\""), std::string::npos) << three.json;
  // layout accepts the four-element array form even with no store or view.
  EXPECT_TRUE(call("desktop_whatsapp_layout", {{"panelId", "p"}, {"frame", json::array({0, 0, 10, 10})},
                                               {"obscured", false}})
                  .ok);
  // A desktop without window "main".
  platform.windows.clear();
  // With window "main" removed, a fresh install plus a store makes embed report that the main
  // window is unavailable.
  auto lonely = install_whatsapp_assistant(*app);
  ASSERT_TRUE(call("desktop_whatsapp_set_store", {{"slug", "loja"}, {"name", "Loja"}}).ok);
  EXPECT_EQ(call("desktop_whatsapp_embed", {{"panelId", "p"}, {"frame", frame}}).value(),
            "Janela do PDV indisponível.");
}

}  // namespace
}  // namespace kv::testing
