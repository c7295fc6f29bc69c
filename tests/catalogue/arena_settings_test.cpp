/*
 * Drives the arena settings routes through the CatalogueApi fixture: a read of the arena with its
 * courts and tables, and PATCH changes whose effects are checked in the response body, the sync
 * outbox, the emitted events and the wake counter. Parameterised suites take the slug mapping, the
 * opening-hour rule and the receipt-logo format one row at a time, each generated test named by
 * its row's label. The fixed tests cover who may change the logo, trimming of text settings, the
 * PIX key length limit, and a slug clash that must leave the outbox and events as they were.
 */
#include "catalogue_fixture.h"

#include <string>

#include "catalogue/arena_settings.h"

namespace kv::test {
namespace {

// Empty subclass so the fixed tests share one suite name apart from the parameterised suites.
class ArenaSettings : public CatalogueApi {};

// Deactivated rows are still listed: with one court and table number 1 set inactive, the read
// returns all four courts and twelve tables, and the table at index 0 reports active false.
TEST_F(ArenaSettings, ReadListsRemovedCourtsAndInactiveTables) {
  exec("UPDATE courts SET active = 0 WHERE name = 'Campo Society'");
  exec("UPDATE tables_map SET active = 0 WHERE number = 1");
  auto r = call("GET", "/api/arena");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["arena"]["name"], "Quadras Jatobá");
  EXPECT_EQ(r.body["courts"].size(), 4u);
  EXPECT_EQ(r.body["tables"].size(), 12u);
  EXPECT_EQ(r.body["tables"][0]["active"], false);
}

// An empty object still counts as a change: it returns 200, queues one "update" outbox row for the
// arena carrying the stored hours (6 and 23) and a null logo, emits one settings event and wakes
// the sync once.
TEST_F(ArenaSettings, EmptyChangeRewritesAndAnnounces) {
  auto r = call("PATCH", "/api/arena", json::object());
  ASSERT_EQ(r.status, 200) << r.text;
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(entity, "arena");
  EXPECT_EQ(id, arena_id());
  EXPECT_EQ(action, "update");
  EXPECT_EQ(payload["openHour"], 6);
  EXPECT_EQ(payload["closeHour"], 23);
  EXPECT_EQ(payload["receiptLogo"], nullptr);
  EXPECT_EQ(events(), (Events{{"settings", "updated", arena_id()}}));
  EXPECT_EQ(wakes, 1);
}

// One slug as sent and the slug the response must then hold; label names the generated test.
struct SlugCase {
  const char* label;
  std::string given;
  std::string stored;
};

class ArenaSlug : public CatalogueApi, public ::testing::WithParamInterface<SlugCase> {};

// The slug is read back from the PATCH response itself, not from a separate GET.
TEST_P(ArenaSlug, IsLowerCasedAndMapped) {
  auto r = call("PATCH", "/api/arena", {{"slug", GetParam().given}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["arena"]["slug"], GetParam().stored);
}

// Per the rows, the slug is trimmed and lower-cased, and each character outside lower-case ASCII
// letters, digits and dashes becomes one dash: in "arena ótima 2" the space and the accented
// letter give "arena--tima", and the two Greek capitals give "--" rather than lower-case Greek;
// blanks alone store an empty slug.
INSTANTIATE_TEST_SUITE_P(Texts, ArenaSlug,
                         ::testing::Values(SlugCase{"accent_and_blanks", " Arena Ótima 2 ", "arena--tima-2"},
                                           SlugCase{"dashes_kept", "--", "--"}, SlugCase{"blank", "   ", ""},
                                           SlugCase{"upper_case", "QUADRAS", "quadras"},
                                           SlugCase{"non_latin_capitals", "ΑΒ", "--"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A PATCH body and the status it must get.
struct ArenaHoursCase {
  const char* label;
  json body;
  int status;
};

class ArenaHours : public CatalogueApi, public ::testing::WithParamInterface<ArenaHoursCase> {};

// Only refusals are checked past the status: the hours error, and no outbox row or event.
TEST_P(ArenaHours, MustOpenBeforeClosing) {
  const auto before = outbox_count();
  auto r = call("PATCH", "/api/arena", GetParam().body);
  EXPECT_EQ(r.status, GetParam().status) << r.text;
  if (GetParam().status == 400) {
    EXPECT_EQ(r.body["error"], "O fechamento deve ser depois da abertura.");
    EXPECT_EQ(outbox_count(), before);
    EXPECT_TRUE(events().empty());
  }
}

// Per the rows, hours run 0 to 24 and open must be strictly below close, so 8 and 8 is refused; a
// lone closeHour is compared with the stored open of 6, so 5 is refused.
INSTANTIATE_TEST_SUITE_P(Bodies, ArenaHours,
                         ::testing::Values(ArenaHoursCase{"equal", {{"openHour", 8}, {"closeHour", 8}}, 400},
                                           ArenaHoursCase{"whole_day", {{"openHour", 0}, {"closeHour", 24}}, 200},
                                           ArenaHoursCase{"after_midnight", {{"closeHour", 25}}, 400},
                                           ArenaHoursCase{"close_before_stored_open", {{"closeHour", 5}}, 400},
                                           ArenaHoursCase{"negative_open", {{"openHour", -1}}, 400}),
                         [](const auto& info) { return std::string(info.param.label); });

// Builds a JPEG data URL exactly bytes characters long, prefix included, padded with 'A'; bytes
// must be at least the 23 characters of the prefix.
std::string logo_of_size(std::size_t bytes) {
  std::string logo = "data:image/jpeg;base64,";
  logo.append(bytes - logo.size(), 'A');
  return logo;
}

// The logo is held as JSON so rows can send a string, a number or null.
struct LogoCase {
  const char* label;
  json logo;
  int status;
};

class ArenaLogo : public CatalogueApi, public ::testing::WithParamInterface<LogoCase> {};

// Signed in as the owner, only the value decides: refusals carry the logo error, and accepted
// values come back exactly as sent, null included.
TEST_P(ArenaLogo, OwnerSendsAWellFormedJpeg) {
  sign_in("dono");
  auto r = call("PATCH", "/api/arena", {{"receiptLogo", GetParam().logo}});
  EXPECT_EQ(r.status, GetParam().status) << r.text;
  if (GetParam().status == 400) {
    EXPECT_EQ(r.body["error"], "A logo de impressão está inválida ou muito grande.");
  } else {
    EXPECT_EQ(r.body["arena"]["receiptLogo"], GetParam().logo);
  }
}

// Per the rows, the JPEG prefix is required, followed by at least one four-character group, with
// at most two '=' pads and no blanks; a total of 100000 characters is accepted and 100001 is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Logos, ArenaLogo,
    ::testing::Values(LogoCase{"prefix_only", "data:image/jpeg;base64,", 400},
                      LogoCase{"four_letters", "data:image/jpeg;base64,QUJD", 200},
                      LogoCase{"two_pads", "data:image/jpeg;base64,QUJDRA==", 200},
                      LogoCase{"three_pads", "data:image/jpeg;base64,QUJD===", 400},
                      LogoCase{"png_prefix", "data:image/png;base64,QUJD", 400},
                      LogoCase{"blank_inside", "data:image/jpeg;base64,QU JD", 400},
                      LogoCase{"largest", logo_of_size(100000), 200},
                      LogoCase{"too_large", logo_of_size(100001), 400}, LogoCase{"a_number", 12, 400},
                      LogoCase{"null_clears", nullptr, 200}),
    [](const auto& info) { return std::string(info.param.label); });

// The logo needs a signed-in, active owner: no sign-in and a non-owner role both get 403 with the
// owner-only message, as does the owner once its staff row is deactivated; none of these emits an
// event.
TEST_F(ArenaSettings, LogoNeedsTheSignedInOwner) {
  for (const std::string who : {"", "recepcao"}) {
    sign_in(who);
    auto r = call("PATCH", "/api/arena", {{"receiptLogo", nullptr}});
    EXPECT_EQ(r.status, 403) << who;
    EXPECT_EQ(r.body["error"], "Apenas o dono pode alterar a logo de impressão.");
  }
  sign_in("dono");
  exec("UPDATE staff_users SET active = 0 WHERE username = 'dono'");
  EXPECT_EQ(call("PATCH", "/api/arena", {{"receiptLogo", nullptr}}).status, 403);
  EXPECT_TRUE(events().empty());
}

// Without sign-in, text settings are trimmed and stored and the approval flag is set, while the
// phone sent as a number is ignored and the stored empty phone stays.
TEST_F(ArenaSettings, SettingsOtherThanTheLogoNeedNoSignIn) {
  sign_in("");
  auto r = call("PATCH", "/api/arena",
                {{"name", "  Arena Nova "}, {"city", " Parnaíba "}, {"pixKey", " chave@pix.com "},
                 {"requireWaiterApproval", true}, {"phone", 99}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["arena"]["name"], "Arena Nova");
  EXPECT_EQ(r.body["arena"]["city"], "Parnaíba");
  EXPECT_EQ(r.body["arena"]["pixKey"], "chave@pix.com");
  EXPECT_EQ(r.body["arena"]["requireWaiterApproval"], true);
  EXPECT_EQ(r.body["arena"]["phone"], "");  // a number keeps the stored phone
}

// 77 characters is the longest key accepted; at 78 the request is refused and the stored key is
// left unchanged.
TEST_F(ArenaSettings, PixKeyLongerThanTheChargeTextAllowsIsRefused) {
  const std::string stored = text("SELECT pix_key FROM arenas");
  auto r = call("PATCH", "/api/arena", {{"pixKey", std::string(78, 'k')}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Chave PIX muito longa.");
  EXPECT_EQ(text("SELECT pix_key FROM arenas"), stored);
  EXPECT_EQ(call("PATCH", "/api/arena", {{"pixKey", std::string(77, 'k')}}).status, 200);
}

// "Outra" lower-cases to the other arena's slug; the clash fails with 500 and leaves no outbox row
// and no event.
TEST_F(ArenaSettings, SlugTakenByAnotherArenaIs500AndWritesNothing) {
  exec("INSERT INTO arenas(id, name, slug, created_at, updated_at) VALUES ('other', 'Outra', 'outra', "
       "'2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')");
  const auto before = outbox_count();
  auto r = call("PATCH", "/api/arena", {{"slug", "Outra"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kv::test
