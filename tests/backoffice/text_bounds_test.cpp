// The text members the cash register, finance, time-clock and staff routes
// store from a request, each at its bound and one character past it.
#include <string>

#include "backoffice_fixture.h"
#include "support/text_bounds.h"

namespace kv::test {
namespace {

using nlohmann::json;

TEST_F(BackofficeApiTest, EachStoredTextMemberAtItsBoundAndOnePast) {
  sign_in_ok("dono");
  const std::string garcom = staff_id("garcom");
  TextMemberCases cases([this](const std::string& method, const std::string& path, const json& body) {
    return call(method, path, body);
  });
  // Opening needs the shift before it closed.
  cases.add({"POST /api/cashier", "notes", TextKind::Note, [this](const std::string& text) {
               exec("UPDATE cash_registers SET status = 'FECHADO'");
               return call("POST", "/api/cashier", {{"action", "OPEN"}, {"openingCents", 0}, {"notes", text}});
             }});
  const json entry{{"date", "2030-01-10"}, {"kind", "DESPESA"}, {"description", "Gelo"}, {"amountCents", 500}};
  cases.body("POST", "/api/finance", "description", TextKind::Note, entry)
      .body("POST", "/api/finance", "method", TextKind::Label, entry)
      .body("POST", "/api/staff/clock", "notes", TextKind::Note)
      .body("POST", "/api/staff/clock", "staffUserId", TextKind::Label);

  // Each account created takes a login of its own.
  int accounts = 0;
  for (const char* name : {"name", "username", "phone", "document", "notes"}) {
    const TextKind kind = std::string(name) == "notes" ? TextKind::Note : TextKind::Label;
    cases.add({"POST /api/staff", name, kind, [this, name, &accounts](const std::string& text) {
                 json body{{"name", "Nova Pessoa"},
                           {"username", "pessoa" + std::to_string(++accounts)},
                           {"password", "segredo"},
                           {"role", "GARCOM"}};
                 body[name] = text;
                 return call("POST", "/api/staff", body);
               }});
    // Another letter: the login made at the bound above is taken.
    cases.body("PATCH", "/api/staff/" + garcom, name, kind, json::object(), "ã");
  }

  expect_text_bounds(cases, [this] { return number("SELECT COUNT(*) FROM sync_outbox"); });
}

}  // namespace
}  // namespace kv::test
