#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "whatsapp_fixture.h"
#include "whatsapp_web/store_commands.h"
#include "whatsapp_web/whatsapp_log.h"

namespace kv::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AssistantState : public WhatsAppFixture {};

TEST_F(AssistantState, HeartbeatFollowsThePage) {
  state().assistant_enabled = true;
  apply_whatsapp_heartbeat(state(), true, std::string("  Maria  "), true);
  EXPECT_TRUE(state().connected);
  EXPECT_TRUE(state().engine_ready);
  EXPECT_TRUE(state().assistant_enabled);
  EXPECT_EQ(*state().active_chat_title.get(), std::optional<std::string>("  Maria  "));
  EXPECT_EQ(*state().last_activity_at.get(), std::optional<std::string>("2027-01-15T08:00:00.000Z"));

  // Without engineReady the flag stays.
  apply_whatsapp_heartbeat(state(), true, std::string("   "), std::nullopt);
  EXPECT_TRUE(state().engine_ready);
  EXPECT_EQ(*state().active_chat_title.get(), std::nullopt);

  // A lost connection switches the assistant and the engine off, whatever
  // the page claims.
  apply_whatsapp_heartbeat(state(), false, std::nullopt, true);
  EXPECT_FALSE(state().connected);
  EXPECT_FALSE(state().engine_ready);
  EXPECT_FALSE(state().assistant_enabled);
}

TEST_F(AssistantState, PausedChatsIgnoreEmptyKeysAndPoisonedSets) {
  set_chat_paused(state(), "", true);
  EXPECT_FALSE(is_chat_paused(state(), ""));
  EXPECT_EQ(state().paused_chats.get()->size(), 0u);
  set_chat_paused(state(), "a@c.us", true);
  EXPECT_TRUE(is_chat_paused(state(), "a@c.us"));
  set_chat_paused(state(), "a@c.us", false);
  EXPECT_FALSE(is_chat_paused(state(), "a@c.us"));
  set_chat_paused(state(), "a@c.us", true);
  state().paused_chats.poison_for_testing();
  EXPECT_FALSE(is_chat_paused(state(), "a@c.us"));
  set_chat_paused(state(), "b@c.us", true);  // skipped, no crash
  EXPECT_EQ(desktop_whatsapp_status(wa)["pausedChatsCount"], 0);
}

TEST_F(AssistantState, StoreSlugIsCheckedAndTrimmed) {
  struct Case {
    std::string slug;
    bool ok;
  } cases[] = {
      {"  pizzaria-boa \t", true}, {"Pizzaria", false}, {"pizza ria", false}, {std::string(120, 'a'), true},
      {std::string(121, 'a'), false}, {"loja_1-2", true}, {"loja/..", false}, {"café", false},
  };
  for (const auto& c : cases) {
    auto st = desktop_whatsapp_set_store(wa, c.slug, "Loja");
    EXPECT_EQ(st.ok(), c.ok) << c.slug;
    if (!c.ok) {
      EXPECT_EQ(st.error().message, kInvalidStoreSlugText);
    }
  }
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "  pizzaria-boa ", " Pizzaria Boa ").ok());
  EXPECT_EQ(selected_store_slug(state()), "pizzaria-boa");
  EXPECT_EQ(*state().store_name.get(), std::optional<std::string>("Pizzaria Boa"));
}

TEST_F(AssistantState, SwitchingStoresResetsWhatBelongedToTheOldOne) {
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "loja-a", "Loja A").ok());
  views->views["whatsapp-loja-a"] = {};
  state().open = true;
  state().visible = true;
  state().connected = true;
  state().engine_ready = true;
  state().assistant_enabled = true;
  state().handled_count = 7;
  state().panel_id = "painel";
  set_chat_paused(state(), "x@c.us", true);
  state().last_reply_at.set({{"x@c.us", 1}});
  set_whatsapp_last_error(state(), "falhou");

  // The same slug with another name only renames.
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "loja-a", "Loja A2").ok());
  EXPECT_EQ(state().handled_count, 7u);
  EXPECT_TRUE(is_chat_paused(state(), "x@c.us"));
  EXPECT_TRUE(views->exists("whatsapp-loja-a"));
  EXPECT_EQ(desktop_whatsapp_status(wa)["storeName"], "Loja A2");

  // A blank slug closes the view and resets the state.
  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "   ", " Outra ").ok());
  EXPECT_FALSE(views->exists("whatsapp-loja-a"));
  EXPECT_FALSE(state().open || state().visible || state().connected || state().engine_ready ||
               state().assistant_enabled);
  EXPECT_EQ(state().handled_count, 0u);
  EXPECT_FALSE(state().panel_id.has_value());
  EXPECT_FALSE(is_chat_paused(state(), "x@c.us"));
  EXPECT_TRUE(state().last_reply_at.get()->empty());
  EXPECT_EQ(*state().last_error.get(), std::nullopt);
  EXPECT_EQ(*state().store_name.get(), std::optional<std::string>("Outra"));
  EXPECT_EQ(selected_store_slug(state()), std::nullopt);
  // With no slug the status speaks for the active arena, not the name given.
  auto status = desktop_whatsapp_status(wa);
  EXPECT_NE(status["storeName"], "Outra");
  EXPECT_NE(status["menuUrl"].get<std::string>().find("/delivery/"), std::string::npos);
}

TEST_F(AssistantState, PoisonedLocksRefuseTheSwitch) {
  state().store_slug.poison_for_testing();
  auto st = desktop_whatsapp_set_store(wa, "loja", "Loja");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, kStoreSwitchFailedText);
  WhatsAppAssistant other;
  other.state->view_lock.poison_for_testing();
  EXPECT_EQ(desktop_whatsapp_set_store(other, "loja", "Loja").error().message, kStoreSwitchFailedText);
}

TEST_F(AssistantState, StoreInfoUsesTheSelectedStoreOrTheActiveArena) {
  // No store selected: the active arena of the demo store, on the remote
  // base with the web-app host replaced by the bare domain.
  ASSERT_TRUE(wa.db.with([](sql::Connection& c) -> Status {
                     KV_TRY(c.execute("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('remote_url', "
                                      "'https://app.kivrotan.com.br/x/app.kivrotan.com.br///')"));
                     return {};
                   })
                  .ok());
  auto arena = active_arena_name_slug(wa.db);
  ASSERT_TRUE(arena.ok() && arena->has_value());
  auto info = wa.store_info();
  EXPECT_TRUE(info.known);
  EXPECT_EQ(info.name, (*arena)->first);
  EXPECT_EQ(info.menu_url, "https://kivrotan.com.br/x/kivrotan.com.br/delivery/" + (*arena)->second);

  // Only a name, no slug: still the arena.
  state().store_name.set(std::string("Só Nome"));
  EXPECT_EQ(wa.store_info().name, (*arena)->first);

  // A selected store always gives its own link.
  set_whatsapp_store_identity(state(), "Pizzaria Boa", "pizzaria-boa");
  info = wa.store_info();
  EXPECT_EQ(info.name, "Pizzaria Boa");
  EXPECT_EQ(info.menu_url, "https://kivrotan.com.br/delivery/pizzaria-boa");

  // No arena at all and no store: the default, marked unknown.
  set_whatsapp_store_identity(state(), "", "");
  ASSERT_TRUE(wa.db.with([](sql::Connection& c) -> Status {
                     KV_TRY(c.execute_batch("PRAGMA foreign_keys = OFF; DELETE FROM arenas;"));
                     return {};
                   })
                  .ok());
  info = wa.store_info();
  EXPECT_FALSE(info.known);
  EXPECT_EQ(info.name, "Kivrotan");
  EXPECT_TRUE(info.menu_url.ends_with("/delivery/demo")) << info.menu_url;
}

TEST_F(AssistantState, StatusRecord) {
  auto status = desktop_whatsapp_status(wa);
  for (const char* key : {"embedded", "open", "visible", "connected", "engineReady", "assistantEnabled", "storeName",
                          "menuUrl", "pausedChatsCount", "activeChatTitle", "handledCount", "lastActivityAt",
                          "lastError"})
    EXPECT_TRUE(status.contains(key)) << key;
  EXPECT_EQ(status["embedded"], true);
  EXPECT_TRUE(status["activeChatTitle"].is_null());

  // Before the store is open, only the flags and the counter.
  WhatsAppAssistant early;
  auto small = desktop_whatsapp_status(early);
  EXPECT_EQ(small.size(), 7u) << small;
  EXPECT_FALSE(small.contains("storeName"));
}

TEST_F(AssistantState, SetAssistantNeedsAConnectionAndAFreeLock) {
  auto refused = desktop_whatsapp_set_assistant(wa, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kConnectFirstText);
  EXPECT_FALSE(state().assistant_enabled);

  ASSERT_TRUE(desktop_whatsapp_set_store(wa, "loja", "Loja").ok());
  views->views["whatsapp-loja"] = {};
  state().connected = true;
  ASSERT_TRUE(*desktop_whatsapp_set_assistant(wa, true));
  EXPECT_TRUE(state().assistant_enabled);
  ASSERT_EQ(views->scripts.size(), 1u);
  EXPECT_EQ(views->scripts[0].first, "whatsapp-loja");
  EXPECT_EQ(views->scripts[0].second,
            "window.__KIVROTAN_SET_ASSISTANT__ && window.__KIVROTAN_SET_ASSISTANT__(true);");
  EXPECT_NE(read_log().find("[INFO] Assistant toggled -> true"), std::string::npos) << read_log();

  // Turning it off needs no connection.
  state().connected = false;
  EXPECT_FALSE(*desktop_whatsapp_set_assistant(wa, false));

  // While someone holds the view lock the answer is the busy text at once.
  auto hold = state().view_lock.acquire();
  auto busy = desktop_whatsapp_set_assistant(wa, false);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message, kViewBusyText);
}

TEST_F(AssistantState, LogLinesAreOneLineCutAndRotated) {
  append_whatsapp_log(dir, "ok", "linha\r\ncom quebras");
  append_whatsapp_log(dir, "error", std::string(1000, 'x'));
  std::string log = read_log();
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "[2027-01-15T08:00:00.000Z] [OK] linha  com quebras\n");
  EXPECT_NE(log.find("[ERROR] " + std::string(400, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(401, 'x')), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((dir / kWhatsAppLogName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // At the limit the file is kept; one byte more and it is emptied first.
  std::filesystem::resize_file(dir / kWhatsAppLogName, kWhatsAppLogLimit);
  append_whatsapp_log(dir, "info", "a");
  EXPECT_GT(std::filesystem::file_size(dir / kWhatsAppLogName), kWhatsAppLogLimit);
  std::filesystem::resize_file(dir / kWhatsAppLogName, kWhatsAppLogLimit + 1);
  append_whatsapp_log(dir, "info", "depois");
  EXPECT_EQ(read_log(), "[2027-01-15T08:00:00.000Z] [INFO] depois\n");

  // A missing folder is created; a log path that is a folder fails silently.
  append_whatsapp_log(dir / "novo", "info", "x");
  EXPECT_TRUE(std::filesystem::exists(dir / "novo" / kWhatsAppLogName));
  std::filesystem::create_directories(dir / "pasta" / kWhatsAppLogName);
  append_whatsapp_log(dir / "pasta", "info", "x");
}

TEST_F(AssistantState, LogLevelAndMessageStayOnOneLine) {
  struct Case {
    std::string level, message, line;
  } cases[] = {
      // A level that tries to end the line and forge an entry of its own.
      {"info]\n[2026-01-01T00:00:00.000Z] [OK", "Sent auto-reply to 5511@c.us",
       "[INFO] [2026-01-0] Sent auto-reply to 5511@c.us"},
      {std::string(100000, 'w'), "longo", "[" + std::string(16, 'W') + "] longo"},
      {"ok\r", "a\tb\x1b[31mc\x7f", "[OK ] a b [31mc "},
      // C1 controls (NEL) and the Unicode line and paragraph separators.
      {"er\xc2\x85ro", "a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", "[ER RO] a b c d"},
      // Accented text is kept; the cut counts characters, not bytes.
      {"aviso", "ação", "[AVISO] ação"},
      {"éééééééééééééééééé", "x", "[ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ] x"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / kWhatsAppLogName);
    append_whatsapp_log(dir, c.level, c.message);
    const auto log = read_log();
    EXPECT_EQ(log.substr(0, 200), "[2027-01-15T08:00:00.000Z] " + c.line + "\n") << c.level.substr(0, 40);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.level.substr(0, 40);
  }
}

TEST_F(AssistantState, LogNeverWaitsOnAFifoOrFollowsALink) {
  const auto log = dir / kWhatsAppLogName;
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // Without a reader an ordinary open would wait for one; with one, the
  // line would go to it.
  auto done = std::async(std::launch::async, [&] { append_whatsapp_log(dir, "info", "para ninguém"); });
  const bool quick = done.wait_for(1s) == std::future_status::ready;
  int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);  // frees a writer that waits
  ASSERT_GE(reader, 0);
  done.wait();
  EXPECT_TRUE(quick);
  append_whatsapp_log(dir, "info", "com leitor");
  char buffer[64];
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
  ::close(reader);
  EXPECT_TRUE(std::filesystem::is_fifo(log));

  // A link in the log's place is not followed.
  std::filesystem::remove(log);
  std::ofstream(dir / "outro.txt") << "";
  std::filesystem::create_symlink(dir / "outro.txt", log);
  append_whatsapp_log(dir, "info", "pelo link");
  EXPECT_EQ(std::filesystem::file_size(dir / "outro.txt"), 0u);
}

}  // namespace
}  // namespace kv::testing
