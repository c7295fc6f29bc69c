// POST and PATCH /api/finance: recording and voiding manual entries.
#include "backoffice_fixture.h"
#include "store/fixed_clock.h"

namespace kv::test {
namespace {

using nlohmann::json;
using Events = std::vector<std::tuple<std::string, std::string, std::string>>;

// The one refusal text for every malformed entry, whichever field is wrong.
constexpr const char* kEntryText = "Preencha a descrição, a data, a forma de pagamento e um valor válido.";

// A valid expense on the leap day 2024-02-29 with no method. update() overwrites or adds the
// top-level keys of extra, so each case changes just the fields it names.
json entry(json extra = json::object()) {
  json body{{"date", "2024-02-29"}, {"kind", "DESPESA"}, {"description", "Gelo"}, {"amountCents", 1200}};
  body.update(extra);
  return body;
}

using FinancialEntriesTest = BackofficeApiTest;

// Refused cases: impossible or badly formatted dates (30 February, two-digit year, unpadded month,
// trailing space), kinds other than the exact RECEITA or DESPESA, a blank description, and a zero,
// non-numeric or missing amount. Each gets 400 and stores nothing.
TEST_F(FinancialEntriesTest, BadEntriesAreRefusedWithOneText) {
  const json cases[] = {
      entry({{"date", "2024-02-30"}}), entry({{"date", "24-02-29"}}),     entry({{"date", "2024-2-29"}}),
      entry({{"date", "2024-02-29 "}}), entry({{"kind", "despesa"}}),      entry({{"kind", "OUTRO"}}),
      entry({{"description", "   "}}),  entry({{"amountCents", 0}}),       entry({{"amountCents", "abc"}}),
      json{{"date", "2024-02-29"}, {"kind", "RECEITA"}, {"description", "Sem valor"}},
  };
  const int64_t before = number("SELECT COUNT(*) FROM financial_entries");
  for (const auto& body : cases) {
    auto r = call("POST", "/api/finance", body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.body["error"], kEntryText) << body.dump();
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM financial_entries"), before);
}

// Amounts are bounded like the catalogue's (±10^12 cents) and the
// description, the entry's free text, like any note.
TEST_F(FinancialEntriesTest, AmountAndDescriptionAreBounded) {
  // 1000 'ç' are 1000 characters but 2000 UTF-8 bytes, so the limit counts characters. Spaces
  // around them are trimmed before the count, which is why the padded case passes and stores
  // exactly thousand.
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "ç";
  struct Case {
    json extra;
    int status;
    const char* error;
  } cases[] = {
      {{{"amountCents", 1e308}}, 400, "Valor numérico fora do limite permitido."},
      {{{"amountCents", 1000000000001LL}}, 400, "Valor numérico fora do limite permitido."},
      {{{"amountCents", "9223372036854775807"}}, 400, "Valor numérico fora do limite permitido."},
      {{{"description", thousand + "!"}}, 400, "Observação muito longa (máximo 1000 caracteres)."},
      {{{"amountCents", 1000000000000LL}}, 201, nullptr},
      {{{"description", " " + thousand + " "}}, 201, nullptr},
  };
  // Each refusal must leave the row count, the outbox create count and the event list as they
  // were.
  for (const auto& c : cases) {
    const int64_t before = number("SELECT COUNT(*) FROM financial_entries");
    const int64_t queued = outbox_count("financialEntry", "create");
    auto r = call("POST", "/api/finance", entry(c.extra));
    EXPECT_EQ(r.status, c.status) << c.extra.dump().substr(0, 80);
    if (c.error) {
      EXPECT_EQ(r.body, json({{"error", c.error}}));
      EXPECT_EQ(number("SELECT COUNT(*) FROM financial_entries"), before);
      EXPECT_EQ(outbox_count("financialEntry", "create"), queued);
      EXPECT_TRUE(events().empty());
    } else {
      // An accepted case's event is read here and discarded, so the next refusal's empty check
      // sees only its own.
      events();
    }
  }
  // 10^12 exactly is the largest amount accepted.
  EXPECT_EQ(number("SELECT MAX(amount_cents) FROM financial_entries"), 1000000000000LL);
  EXPECT_EQ(number("SELECT COUNT(*) FROM financial_entries WHERE description = ?1", {thousand}), 1);
}

// Without a method, the entry is stored as PIX. "1999.5" sent as text is taken as a number and
// rounded to 2000, and "  Gelo  " is stored trimmed. The fixed clock supplies createdAt in the
// outbox payload.
TEST_F(FinancialEntriesTest, RecordStoresTheEntryWithoutASignIn) {
  kv::testing::FixedClock clock("2024-03-01T12:00:00.000Z");
  struct Case {
    json extra;
    int64_t cents;
    const char* method;
  } cases[] = {
      {{{"amountCents", 1}}, 1, "PIX"},
      {{{"amountCents", "1999.5"}, {"method", "DINHEIRO"}}, 2000, "DINHEIRO"},
      {{{"method", "VALE_REFEICAO"}, {"description", "  Gelo  "}}, 1200, "VALE_REFEICAO"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/finance", entry(c.extra));
    ASSERT_EQ(r.status, 201) << r.text;
    const std::string id = r.body["id"];
    EXPECT_EQ(number("SELECT amount_cents FROM financial_entries WHERE id = ?1", {id}), c.cents);
    EXPECT_EQ(text("SELECT method FROM financial_entries WHERE id = ?1", {id}), c.method);
    EXPECT_EQ(text("SELECT description FROM financial_entries WHERE id = ?1", {id}), "Gelo");
    EXPECT_EQ(last_outbox_payload("financialEntry", "create"),
              (json{{"id", id},
                    {"date", "2024-02-29"},
                    {"kind", "DESPESA"},
                    {"description", "Gelo"},
                    {"amountCents", c.cents},
                    {"method", c.method},
                    {"createdAt", "2024-03-01T12:00:00.000Z"}}));
    EXPECT_EQ(events(), (Events{{"cashier", "finance_entry_added", id}}));
  }
}

TEST_F(FinancialEntriesTest, AVoidIsFinal) {
  kv::testing::FixedClock clock("2024-03-01T12:00:00.000Z");
  const std::string id = call("POST", "/api/finance", entry()).body["id"];
  events();
  // A missing, empty or non-string id is refused with 400.
  for (const json& bad : {json::object(), json{{"id", ""}}, json{{"id", 7}}}) {
    auto r = call("PATCH", "/api/finance", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], "Lançamento inválido.");
  }
  auto first = call("PATCH", "/api/finance", {{"id", id}});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, (json{{"ok", true}}));
  // voided_at is the clock time of the void.
  EXPECT_EQ(text("SELECT voided_at FROM financial_entries WHERE id = ?1", {id}), "2024-03-01T12:00:00.000Z");
  EXPECT_EQ(last_outbox_payload("financialEntry", "void"),
            (json{{"id", id}, {"voidedAt", "2024-03-01T12:00:00.000Z"}}));
  EXPECT_EQ(events(), (Events{{"cashier", "finance_entry_voided", id}}));
  // A second void answers 404 with the same text as an unknown id, and queues no second outbox
  // message.
  auto second = call("PATCH", "/api/finance", {{"id", id}});
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.body["error"], "Lançamento já estornado ou inexistente.");
  EXPECT_EQ(outbox_count("financialEntry", "void"), 1);
  EXPECT_EQ(call("PATCH", "/api/finance", {{"id", "desconhecido"}}).status, 404);
}

}  // namespace
}  // namespace kv::test
