/*
 * Classifies one customer message and plans the assistant's answer. The text is decoded with ICU,
 * made stream-safe and composed to NFC, then lower-cased and accent-folded into ASCII words, which
 * are matched against fixed word lists to pick a ChatMessage kind. plan_whatsapp_reply then
 * checks, in this order, the assistant switch, the chat's pause, the store and the per-chat
 * cooldown kept in state.last_reply_at. It returns either a reason for silence or one of three
 * fixed texts with a typing delay.
 */
#include "whatsapp_web/reply_planner.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>
#include <sstream>

namespace kv {

namespace {

// Matched only against the whole normalised message, so "ok" alone is ignored while "ok quero
// pizza" is not. Entries are written in the accent-free form that normalize_chat_text produces.
constexpr std::array<std::string_view, 25> kAcknowledgements{
    "ok",    "okay", "blz",     "beleza", "obrigado",  "obrigada",  "valeu", "vlw",   "show",
    "top",   "certo", "ta",     "tudo bem", "obg",     "brigado",   "brigada", "perfeito",
    "combinado", "legal", "sim", "nao",  "joia",      "tranquilo", "tmj",   "massa"};

constexpr std::array<std::string_view, 5> kHandOver{"humano", "atendente", "falar com alguem", "falar com humano",
                                                    "falar com atendente"};

constexpr std::array<std::string_view, 16> kGreetings{"oi",    "hi",       "oii",       "ola",       "opa",
                                                      "eae",   "eai",      "oiii",      "olaa",      "fala",
                                                      "hello", "bom dia",  "boa tarde", "boa noite", "oi tudo bem",
                                                      "ola tudo bem"};

// Each prefix ends in a space, so it matches only a whole first word: "oi gente" is a greeting,
// but "oito" is not.
constexpr std::array<std::string_view, 9> kGreetingPrefixes{"oi ",      "oii ",       "ola ",       "opa ", "bom dia ",
                                                            "boa tarde ", "boa noite ", "eae ", "eai "};
// Normalised text is ASCII, so this is also a character count. A longer message that starts with a
// greeting falls through to the menu and order checks.
constexpr size_t kGreetingPrefixMaxBytes = 90;

constexpr std::array<std::string_view, 10> kMenuContained{"cardapio",    "menu",       "fazer pedido", "quero pedir",
                                                          "ta aberto",   "esta aberto", "estao abertos", "horario",
                                                          "funcionamento", "atendendo"};
constexpr std::array<std::string_view, 4> kMenuExact{"pedido", "pedir", "aberto", "link"};

constexpr std::array<std::string_view, 65> kOrderKeywords{
    "pix",        "coca",        "suco",      "acai",      "taxa",       "pizza",      "borda",    "broto",
    "smash",      "bacon",       "combo",     "preco",     "valor",      "custa",      "sabor",    "quero",
    "pizzas",     "frango",      "burger",    "lanche",    "combos",     "batata",     "porcao",   "pastel",
    "esfiha",     "bebida",      "precos",    "quanto",    "balcao",     "cartao",     "familia",  "burgers",
    "burguer",    "cheddar",     "lanches",   "porcoes",   "esfirra",    "marmita",    "bebidas",  "guarana",
    "cerveja",    "valores",     "entrega",   "sabores",   "tamanho",    "mucarela",   "catupiry", "entregam",
    "delivery",   "retirada",    "endereco",  "tamanhos",  "promocao",   "calabresa",  "mussarela", "chocolate",
    "artesanal",  "milkshake",   "pagamento", "portuguesa", "margherita", "marguerita", "hamburguer",
    "hamburgueres", "refrigerante"};

constexpr std::int64_t kCooldownMs = 5000;
constexpr std::int64_t kHandOverDelayMs = 1400;

template <size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& list) {
  for (auto entry : list)
    if (text == entry) return true;
  return false;
}

// The folded ASCII letter of a lower-case Latin letter with an accent, or 0.
char fold_accent(UChar32 c) {
  // Only lower-case forms are listed because the caller lowers first. Any other letter, such as ñ,
  // gives 0 and becomes a space.
  switch (c) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': return 'a';
    case U'ç': return 'c';
    case U'è': case U'é': case U'ê': case U'ë': return 'e';
    case U'ì': case U'í': case U'î': case U'ï': return 'i';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': return 'o';
    case U'ù': case U'ú': case U'û': case U'ü': return 'u';
    default: return 0;
  }
}

// Unicode's stream-safe form: before the 31st character in a row that has
// no composition boundary before it (a combining mark, or a character that
// decomposes into marks), a combining grapheme joiner (U+034F) is put, which
// neither composes nor lets marks move across it. Composition then only ever
// reorders runs of at most 30 characters, where a run of thousands would
// cost time growing with the square of its length. Real text never has such
// a run, so it comes back unchanged.
constexpr int kMaxCombiningRun = 30;
constexpr UChar32 kCombiningGraphemeJoiner = 0x034F;

icu::UnicodeString stream_safe(const icu::UnicodeString& text, const icu::Normalizer2& nfc) {
  icu::UnicodeString safe;
  int32_t copied = 0;  // text before this index is in `safe`
  int run = 0;
  // run counts consecutive characters that have no boundary before them. Example: a letter
  // followed by 70 combining marks gets a joiner before the 31st and before the 61st mark, because
  // run restarts at 1 after each insertion.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    if (nfc.hasBoundaryBefore(text.char32At(i))) {
      run = 0;
    } else if (++run > kMaxCombiningRun) {
      safe.append(text, copied, i - copied).append(kCombiningGraphemeJoiner);
      copied = i;
      run = 1;
    }
  }
  // When nothing was inserted, the input is returned as is rather than the empty buffer. Any
  // insertion sets copied to at least 30, so zero means there was none.
  if (copied == 0) return text;
  return safe.append(text, copied, text.length() - copied);
}

// The text in its composed form (NFC): keyboards that send a letter and its
// combining accent apart ("a" + U+0301) give the one letter ("á") the
// accent map knows. Ill-formed UTF-8 becomes U+FFFD.
icu::UnicodeString composed(std::string_view text) {
  icu::UnicodeString decoded =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // Without the normaliser the decoded text is used uncomposed, so an accent typed as a separate
  // mark becomes a space instead of folding.
  if (U_FAILURE(status)) return decoded;
  icu::UnicodeString normalized = nfc->normalize(stream_safe(decoded, *nfc), status);
  return U_SUCCESS(status) ? normalized : decoded;
}

bool is_greeting(std::string_view text) {
  if (equals_any(text, kGreetings)) return true;
  if (text.size() > kGreetingPrefixMaxBytes) return false;
  for (auto prefix : kGreetingPrefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

WhatsAppReplyPlan no_reply(std::string reason) {
  WhatsAppReplyPlan plan;
  plan.reason = std::move(reason);
  return plan;
}

WhatsAppReplyPlan reply(std::string text, bool paused, std::int64_t delay_ms) {
  WhatsAppReplyPlan plan;
  plan.reply = std::move(text);
  plan.paused = paused;
  plan.delay_ms = delay_ms;
  return plan;
}

std::string greeting_text(const WhatsAppStoreInfo& store) {
  return "Olá! Aqui é o assistente da " + store.name + ". Veja o cardápio e faça seu pedido por aqui:\n" +
         store.menu_url + "\n\nSe preferir falar com a equipe, escreva *atendente*.";
}

std::string menu_text(const WhatsAppStoreInfo& store) {
  return "Veja os tamanhos, sabores e preços da " + store.name + " no nosso cardápio digital:\n" +
         store.menu_url + "\n\nSe preferir falar com a equipe, escreva *atendente*.";
}

std::string hand_over_text(const WhatsAppStoreInfo& store) {
  return "Claro! Pausei o atendimento automático por aqui. Nossa equipe da " + store.name +
         " já vai te responder.";
}

}  // namespace

nlohmann::ordered_json WhatsAppReplyPlan::to_json() const {
  if (!reply) return {{"reply", nullptr}, {"reason", reason}};
  return {{"reply", *reply}, {"paused", paused}, {"delayMs", delay_ms}};
}

std::string normalize_chat_text(std::string_view raw) {
  const icu::UnicodeString text = composed(raw);
  std::string spaced;
  // Each code point adds exactly one byte and takes at least one UTF-16 unit, so the output never
  // exceeds this size.
  spaced.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    // The simple lower-case mapping: the first character of the full one.
    UChar32 lower = u_tolower(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
      spaced += static_cast<char>(lower);
    else if (char folded = fold_accent(lower))
      spaced += folded;
    else
      spaced += ' ';
  }
  // Splitting on whitespace drops leading, trailing and repeated spaces. Example: "  Olá, TUDO
  // bem?" yields "ola tudo bem".
  std::istringstream words(spaced);
  std::string word, out;
  while (words >> word) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool is_menu_intent(std::string_view normalized) {
  // This is a substring search, so a phrase also matches inside a longer word: "horarios" and
  // "menus" both count.
  for (auto phrase : kMenuContained)
    if (normalized.find(phrase) != std::string_view::npos) return true;
  return equals_any(normalized, kMenuExact);
}

bool has_order_keyword(std::string_view normalized) {
  size_t start = 0;
  // Splits on single spaces, which is all normalize_chat_text leaves, and matches whole words
  // only, so "pizzaria" does not match "pizza". An empty string runs the loop once with an empty
  // word and returns false.
  while (start <= normalized.size()) {
    size_t space = normalized.find(' ', start);
    auto word = normalized.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (!word.empty() && equals_any(word, kOrderKeywords)) return true;
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return false;
}

ChatMessage::ChatMessage(std::string_view text) {
  const std::string normalized = normalize_chat_text(text);
  // The first matching test wins, so the order sets precedence: "tudo bem" is an acknowledgement,
  // while "oi tudo bem" is a greeting. A hand-over needs the whole message to be one of the listed
  // phrases.
  if (normalized.empty())
    kind = Kind::Empty;
  else if (equals_any(normalized, kAcknowledgements))
    kind = Kind::Acknowledgement;
  else if (equals_any(normalized, kHandOver))
    kind = Kind::HandOver;
  else if (is_greeting(normalized) || is_menu_intent(normalized))
    kind = Kind::Greeting;
  else if (has_order_keyword(normalized))
    kind = Kind::Order;
  else
    kind = Kind::Other;
}

WhatsAppReplyPlan plan_whatsapp_reply(WhatsAppWebState& state,
                                      const std::function<WhatsAppStoreInfo()>& store_info,
                                      const std::string& chat_key, const ChatMessage& message,
                                      std::int64_t now_ms) {
  using Kind = ChatMessage::Kind;
  // The checks that need no store run first, so store_info is called only for a message that may
  // get an answer.
  if (!state.assistant_enabled.load()) return no_reply("assistant_disabled");
  if (is_chat_paused(state, chat_key)) return no_reply("chat_paused");
  if (message.kind == Kind::Empty) return no_reply("empty");
  if (message.kind == Kind::Acknowledgement) return no_reply("ack_ignored");

  const WhatsAppStoreInfo store = store_info();
  // Never a link that is not the store's own.
  if (!store.known) return no_reply("no_store");

  // A hand-over is answered even during the cooldown and records no reply time. From then on the
  // paused chat is silenced by the check above.
  if (message.kind == Kind::HandOver) {
    set_chat_paused(state, chat_key, true);
    ++state.handled_count;
    return reply(hand_over_text(store), true, kHandOverDelayMs);
  }

  // A poisoned map reads as no cooldown. Example: with the last reply at 10000 ms, a message at
  // 14000 is held back (4000 < 5000), while one at 15000 is answered.
  const bool cooling = state.last_reply_at
                           .read([&](const auto& map) {
                             auto it = map.find(chat_key);
                             return it != map.end() && now_ms - it->second < kCooldownMs;
                           })
                           .value_or(false);
  if (cooling) return no_reply("cooldown");

  // Derives the typing delay from the clock, giving 1800 to 3199 ms; llabs keeps a negative now_ms
  // in that range. Example: now_ms 3000 gives 3000 % 1400 = 200, so a delay of 2000 ms.
  const std::int64_t delay = std::llabs(now_ms % 1400) + 1800;
  std::optional<std::string> answer;
  if (message.kind == Kind::Greeting)
    answer = greeting_text(store);
  else if (message.kind == Kind::Order)
    answer = menu_text(store);
  // Kind::Other arrives here without an answer.
  if (!answer) return no_reply("no_match");

  // The reply time is stored only for answered messages. A skipped write on a poisoned map is
  // ignored, and the plan still goes out.
  state.last_reply_at.write([&](auto& map) { map[chat_key] = now_ms; });
  ++state.handled_count;
  return reply(std::move(*answer), false, delay);
}

}  // namespace kv
