/*
 * Reads and rewrites the active arena's settings row. load_arena_settings bundles the arena with
 * all its courts and tables. update_arena_settings lays the body over the stored arena member by
 * member and validates the texts, PIX key length, logo and opening hours. It then writes one
 * UPDATE, queues an arena/update outbox operation and reloads the row. The HTTP handlers wrap
 * these in read and write operations; the write publishes a settings/updated event with the
 * arena's id.
 */
#include "catalogue/arena_settings.h"

#include <optional>

#include "catalogue/request_text.h"
#include "catalogue/record_members.h"
#include "shell/server/operation.h"
#include "store/dates.h"
#include "store/list_loaders.h"
#include "store/outbox.h"
#include "store/pix_br_code.h"
#include "store/staff_lookups.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::string_view kLogoPrefix = "data:image/jpeg;base64,";
constexpr std::size_t kMaxLogoBytes = 100000;

constexpr const char* kOwnerOnlyLogoText = "FORBIDDEN:Apenas o dono pode alterar a logo de impressão.";
constexpr const char* kBadLogoText = "BAD:A logo de impressão está inválida ou muito grande.";
constexpr const char* kBadHoursText = "BAD:O fechamento deve ser depois da abertura.";
constexpr const char* kPixKeyTooLongText = "BAD:Chave PIX muito longa.";

// FORBIDDEN and BAD refusals keep their own status. Anything else becomes 500.
constexpr ErrorPrefix kArenaPrefixes[] = {kForbiddenPrefix, kBadPrefix};
constexpr ErrorMapping kArenaErrors{kArenaPrefixes, 500};

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Only an integer member counts. A missing, null or non-integer stored hour falls back, to 6 for
// opening and 23 for closing in the callers.
std::int64_t stored_hour(const json& arena, const char* member, std::int64_t fallback) {
  auto it = arena.find(member);
  return it != arena.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

}  // namespace

// Works byte by byte on UTF-8. An ASCII byte maps directly, a lead byte (0xC0 and up) yields one
// dash, and a continuation byte (0x80 to 0xBF) yields nothing. For example, "são" gives "s-o" and
// "a b" gives "a-b". Runs of dashes are kept, not collapsed.
std::string slugify_chars(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      out.push_back(alnum ? static_cast<char>(c) : '-');
    } else if (c >= 0xC0) {
      out.push_back('-');  // the lead byte of a multi-byte character; its continuation bytes are skipped
    }
  }
  return out;
}

bool is_valid_receipt_logo(std::string_view text) {
  // The size bound covers the prefix too, so the whole data URL stays within 100,000 bytes.
  if (text.size() < kLogoPrefix.size() || text.size() > kMaxLogoBytes) return false;
  if (text.substr(0, kLogoPrefix.size()) != kLogoPrefix) return false;
  std::string_view payload = text.substr(kLogoPrefix.size());
  std::size_t padding = 0;
  // Up to two trailing '=' padding characters are stripped. Three or more, or a payload made only
  // of padding, is refused.
  while (!payload.empty() && payload.back() == '=') {
    payload.remove_suffix(1);
    ++padding;
  }
  if (payload.empty() || padding > 2) return false;
  for (char c : payload)
    if (!is_base64_char(c)) return false;
  return true;
}

Result<json> load_arena_settings(sql::Connection& conn) {
  KV_ASSIGN(json arena, load_active_arena(conn));
  const std::string arena_id = text_member_or(arena, "id");
  KV_ASSIGN(KeyedList courts, list_courts(conn, arena_id, false));
  KV_ASSIGN(KeyedList tables, list_tables(conn, arena_id, false));
  return json{{"arena", arena}, {"courts", courts.list}, {"tables", tables.list}};
}

Result<json> update_arena_settings(sql::Connection& conn, const json& body) {
  const bool logo_given = json_has_member(body, "receiptLogo");
  // This owner check runs before any other validation. A non-owner who sends any receiptLogo
  // member, even null, is refused.
  if (logo_given && current_staff_role(conn) != std::optional<std::string>("DONO"))
    return Error(kOwnerOnlyLogoText);

  KV_ASSIGN(json arena, load_active_arena(conn));
  const std::string arena_id = text_member_or(arena, "id");
  const auto given_name = json_trimmed_string(body, "name");
  const auto given_city = json_trimmed_string(body, "city");
  const auto given_address = json_trimmed_string(body, "address");
  const auto given_phone = json_trimmed_string(body, "phone");
  std::optional<std::string> given_slug = json_trimmed_string(body, "slug");
  // Slugifying follows trimming and lower-casing, so the text check below sees the slugified form.
  if (given_slug) given_slug = slugify_chars(lower_text(*given_slug));
  // The PIX key's own, tighter bound is checked below; the logo has its own.
  KV_TRY(check_texts({{given_name}, {given_slug}, {given_city}, {given_address}, {given_phone}}));
  // An absent member keeps its stored value, so a partial body changes only what it names.
  const std::string name = given_name.value_or(text_member_or(arena, "name"));
  const std::string city = given_city.value_or(text_member_or(arena, "city"));
  const std::string address = given_address.value_or(text_member_or(arena, "address"));
  const std::string phone = given_phone.value_or(text_member_or(arena, "phone"));
  const std::string slug = given_slug.value_or(text_member_or(arena, "slug"));
  std::string pix_key = text_member_or(arena, "pixKey");
  if (auto given = json_trimmed_string(body, "pixKey")) {
    // A key the PIX text cannot carry would make every online PIX booking fail.
    if (given->size() > kMaxPixKeyBytes) return Error(kPixKeyTooLongText);
    pix_key = *given;
  }

  std::optional<std::string> logo;
  if (auto it = arena.find("receiptLogo"); it != arena.end() && it->is_string()) logo = it->get<std::string>();
  if (logo_given) {
    const json& given = body["receiptLogo"];
    // null clears the logo and a valid data URL replaces it. Any other value, such as a number or
    // a malformed data URL, refuses the whole update.
    if (given.is_null()) {
      logo.reset();
    } else if (given.is_string() && is_valid_receipt_logo(given.get_ref<const std::string&>())) {
      logo = given.get<std::string>();
    } else {
      return Error(kBadLogoText);
    }
  }

  // A body hour overrides the stored one. A body closeHour of 22 with a stored openHour of 6
  // passes. A body openHour of 23 with a stored closeHour of 23 fails, because opening must be
  // strictly earlier.
  const std::int64_t open_hour = json_get_i64(body, "openHour").value_or(stored_hour(arena, "openHour", 6));
  const std::int64_t close_hour = json_get_i64(body, "closeHour").value_or(stored_hour(arena, "closeHour", 23));
  if (!(0 <= open_hour && open_hour < close_hour && close_hour <= 24)) return Error(kBadHoursText);

  bool approval = false;
  if (auto it = arena.find("requireWaiterApproval"); it != arena.end() && it->is_boolean()) approval = *it;
  approval = json_get_bool(body, "requireWaiterApproval").value_or(approval);

  const std::string updated_at = now_rfc3339();
  // Parameters bind by number: arena_id, the eleventh value, fills ?11 in the WHERE clause, and
  // logo, the twelfth, fills receipt_logo.
  KV_TRY(conn.execute(
      "UPDATE arenas SET name=?1, slug=?2, city=?3, address=?4, phone=?5, pix_key=?6, open_hour=?7, "
      "close_hour=?8, require_waiter_approval=?9, updated_at=?10, receipt_logo=?12 WHERE id=?11",
      {name, slug, city, address, phone, pix_key, open_hour, close_hour, approval, updated_at, arena_id, logo}));
  json payload = {{"name", name},         {"slug", slug},           {"city", city},
                  {"address", address},   {"phone", phone},         {"pixKey", pix_key},
                  {"openHour", open_hour}, {"closeHour", close_hour}, {"requireWaiterApproval", approval},
                  {"receiptLogo", logo ? json(*logo) : json(nullptr)}};
  KV_TRY(enqueue_outbox_op(conn, "arena", arena_id, "update", payload));
  // Reloading answers the row as stored rather than the merged values built above.
  KV_ASSIGN(json reloaded, load_active_arena(conn));
  return json{{"arena", reloaded}};
}

HttpResponse get_arena(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, load_arena_settings(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse patch_arena(const ApiState& state, const HttpRequest& request) {
  return run_write_operation(state, kArenaErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, update_arena_settings(conn, request.body));
    std::string id = text_member_or(reply["arena"], "id");
    return OpSuccess::ok(reply).publish("settings", "updated", id);
  });
}

}  // namespace kv
