#include <gtest/gtest.h>

#include "whatsapp_web/reply_planner.h"

namespace kv::testing {
namespace {

TEST(NormalizeChatText, FoldsAccentsCaseAndPunctuation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Olá!!", "ola"},
      {"BOM DIA, tudo bem?", "bom dia tudo bem"},
      {"  Qual o horário de\nfuncionamento?  ", "qual o horario de funcionamento"},
      {"Cardápio 🍕 por favor", "cardapio por favor"},
      {"AÇAÍ com Mussarela", "acai com mussarela"},
      {"ÀÁÂÃÄ ÇÈÉÊË ÌÍÎÏ ÒÓÔÕÖ ÙÚÛÜ", "aaaaa ceeee iiii ooooo uuuu"},
      {"niño åæøý", "ni o"},
      {"😀😀 !!! ...", ""},
      {"", ""},
      {"R$ 25,90", "r 25 90"},
      {"\xff\xfeoi", "oi"},
      // A letter followed by its combining accent, as some keyboards send.
      {"carda\u0301pio", "cardapio"},
      {"OLA\u0301 ac\u0327ai\u0301 A\u0303", "ola acai a"},
      {"q\u0301", "q"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_chat_text(c.in), c.out) << c.in;
}

// Long runs of combining marks (none of which a keyboard sends) read like
// the marks they are: spaces around the letters, which still fold.
TEST(NormalizeChatText, LongRunsOfCombiningMarks) {
  auto repeated = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Marks of two classes, which composition must put in order, and a vowel
  // sign that decomposes into two marks.
  const std::string mixed = repeated("\u0316\u0301", 32'768);
  const std::string tibetan = repeated("\u0f73", 65'536);
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"a" + mixed, "a"},
      {tibetan, ""},
      {"Oi" + mixed + " carda\u0301pio" + tibetan + " AC\u0327AI\u0301", "oi cardapio acai"},
      {"q" + repeated("\u0301", 30) + "x", "q x"},
      // Up to 30 marks in a row compose as one: diaeresis and acute reach
      // the "u" past the marks that sort after them, giving a letter
      // outside the accent map. The 31st mark starts a new piece.
      {"u" + repeated("\u0315", 28) + "\u0308\u0301", ""},
      {"u" + repeated("\u0315", 29) + "\u0308\u0301", "u"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_chat_text(c.in), c.out) << c.in.substr(0, 40);
}

TEST(ReplyPlannerLists, MenuIntentAndOrderKeywords) {
  EXPECT_TRUE(is_menu_intent("menus"));
  EXPECT_TRUE(is_menu_intent("voces estao abertos hoje"));
  EXPECT_TRUE(is_menu_intent("link"));
  EXPECT_FALSE(is_menu_intent("o link"));
  EXPECT_FALSE(is_menu_intent("pedidos"));
  EXPECT_TRUE(has_order_keyword("uma pizza grande"));
  EXPECT_TRUE(has_order_keyword("refrigerante"));
  EXPECT_FALSE(has_order_keyword("pizzaria"));
  EXPECT_FALSE(has_order_keyword(""));
}

class Planner : public ::testing::Test {
 protected:
  void SetUp() override { state.assistant_enabled = true; }

  WhatsAppReplyPlan plan(const std::string& text, std::int64_t at = 1'000'000, const std::string& chat = "c1@c.us") {
    return plan_whatsapp_reply(state, [this] { ++store_reads; return store; }, chat, ChatMessage(text), at);
  }

  WhatsAppWebState state;
  WhatsAppStoreInfo store{"Pizzaria Boa", "https://kivrotan.com.br/delivery/pizzaria-boa", true};
  int store_reads = 0;
};

TEST_F(Planner, TableOfMessages) {
  const std::string greeting =
      "Olá! Aqui é o assistente da Pizzaria Boa. Veja o cardápio e faça seu pedido por aqui:\n"
      "https://kivrotan.com.br/delivery/pizzaria-boa\n\nSe preferir falar com a equipe, escreva *atendente*.";
  const std::string menu =
      "Veja os tamanhos, sabores e preços da Pizzaria Boa no nosso cardápio digital:\n"
      "https://kivrotan.com.br/delivery/pizzaria-boa\n\nSe preferir falar com a equipe, escreva *atendente*.";
  const std::string hand_over =
      "Claro! Pausei o atendimento automático por aqui. Nossa equipe da Pizzaria Boa já vai te responder.";
  const std::string long_oi = "oi " + std::string(90, 'x');
  struct Case {
    std::string text;
    std::optional<std::string> reply;
    std::string reason;
  } cases[] = {
      {"Olá!!", greeting, ""},
      {"BOM DIA, tudo bem?", greeting, ""},
      {"Obrigado!", std::nullopt, "ack_ignored"},
      {"obrigado pela pizza", menu, ""},
      {"Quero falar com atendente", menu, ""},
      {"Qual o horário de funcionamento?", greeting, ""},
      {"carda\u0301pio", greeting, ""},
      {"menus", greeting, ""},
      {"link", greeting, ""},
      {"o link", std::nullopt, "no_match"},
      {"👍👍", std::nullopt, "empty"},
      {long_oi, std::nullopt, "no_match"},
      {long_oi + " pizza", menu, ""},
      {"falar com atendente", hand_over, ""},
  };
  std::int64_t at = 1'000'000;
  int n = 0;
  for (const auto& c : cases) {
    // A fresh chat each time, so no cooldown applies.
    auto p = plan(c.text, at, "chat" + std::to_string(n++) + "@c.us");
    EXPECT_EQ(p.reply, c.reply) << c.text;
    if (!c.reply) {
      EXPECT_EQ(p.reason, c.reason) << c.text;
    }
  }
}

TEST_F(Planner, MessagesWithLongRunsOfCombiningMarks) {
  std::string marks;
  for (int i = 0; i < 32'768; ++i) marks += "\u0316\u0301";
  struct Case {
    std::string text;
    const char* reply_start;  // nullptr: no reply
    const char* reason;
  } cases[] = {
      {"a" + marks, nullptr, "no_match"},
      {std::string(65'537, 'a'), nullptr, "no_match"},
      {marks, nullptr, "empty"},
      {"Bom dia" + marks, "Olá! Aqui é o assistente", ""},
      {marks + "uma pizza", "Veja os tamanhos", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto p = plan(c.text, 1'000'000, "chat" + std::to_string(n++) + "@c.us");
    if (c.reply_start) {
      EXPECT_TRUE(p.reply && p.reply->starts_with(c.reply_start)) << n << ": " << p.reply.value_or(p.reason);
    } else {
      EXPECT_FALSE(p.reply) << n;
      EXPECT_EQ(p.reason, c.reason) << n;
    }
  }
}

TEST_F(Planner, GreetingDelayCooldownAndCounter) {
  auto first = plan("oi", 1'000'000);
  ASSERT_TRUE(first.reply);
  EXPECT_FALSE(first.paused);
  EXPECT_EQ(first.delay_ms, 1'000'000 % 1400 + 1800);
  EXPECT_EQ(state.handled_count, 1u);

  EXPECT_EQ(plan("oi", 1'004'999).reason, "cooldown");
  // A clock that went back counts as inside the cooldown.
  EXPECT_EQ(plan("oi", 999'000).reason, "cooldown");
  // Another chat is not affected.
  EXPECT_TRUE(plan("oi", 1'004'999, "other@c.us").reply);
  // A hand-over ignores the cooldown and leaves the reply time alone.
  auto hand = plan("humano", 1'001'000);
  ASSERT_TRUE(hand.reply);
  EXPECT_TRUE(hand.paused);
  EXPECT_EQ(hand.delay_ms, 1400);
  EXPECT_TRUE(is_chat_paused(state, "c1@c.us"));
  EXPECT_EQ(state.handled_count, 3u);
  EXPECT_EQ(plan("oi", 1'005'000).reason, "chat_paused");
  set_chat_paused(state, "c1@c.us", false);
  // Exactly 5,000 ms after the last reply the chat is answered again.
  EXPECT_TRUE(plan("oi", 1'005'000).reply);
  EXPECT_EQ(state.handled_count, 4u);
}

TEST_F(Planner, DelayStaysInRangeForAnyInstant) {
  for (std::int64_t at : {0LL, 1399LL, 1400LL, -1LL, -1401LL, 1'765'000'123'456LL}) {
    auto p = plan("cardapio", at, "chat" + std::to_string(at));
    ASSERT_TRUE(p.reply) << at;
    EXPECT_GE(p.delay_ms, 1800) << at;
    EXPECT_LE(p.delay_ms, 3199) << at;
  }
}

TEST_F(Planner, AssistantOffAndPausedComeFirst) {
  state.assistant_enabled = false;
  EXPECT_EQ(plan("humano").reason, "assistant_disabled");
  EXPECT_EQ(plan("").reason, "assistant_disabled");
  state.assistant_enabled = true;
  set_chat_paused(state, "c1@c.us", true);
  EXPECT_EQ(plan("oi").reason, "chat_paused");
  EXPECT_EQ(store_reads, 0);
  EXPECT_EQ(state.handled_count, 0u);
}

TEST_F(Planner, UnknownStoreGetsNoReply) {
  store.known = false;
  EXPECT_EQ(plan("oi").reason, "no_store");
  EXPECT_EQ(plan("humano").reason, "no_store");
  EXPECT_FALSE(is_chat_paused(state, "c1@c.us"));
  EXPECT_EQ(state.handled_count, 0u);
}

TEST_F(Planner, PoisonedReplyTimesSkipTheCooldown) {
  state.last_reply_at.poison_for_testing();
  EXPECT_TRUE(plan("oi", 1000).reply);
  EXPECT_TRUE(plan("oi", 1001).reply);
  state.paused_chats.poison_for_testing();
  EXPECT_TRUE(plan("humano", 1002).reply);
}

TEST(ReplyPlanJson, Shapes) {
  WhatsAppReplyPlan none;
  none.reason = "cooldown";
  // Members in the order the page is given them.
  EXPECT_EQ(none.to_json().dump(), R"({"reply":null,"reason":"cooldown"})");
  WhatsAppReplyPlan some;
  some.reply = "x";
  some.delay_ms = 2000;
  EXPECT_EQ(some.to_json().dump(), R"({"reply":"x","paused":false,"delayMs":2000})");
}

}  // namespace
}  // namespace kv::testing
