/*
 * Forwards a local staff sign-in to the remote service and keeps the staff cookie it sets.
 * remote_staff_login_work wraps the blocking call as background work on the remote lane. The call
 * posts the credentials as JSON, picks the staff cookie from the reply's Set-Cookie values and
 * hands it, with the generation captured at sign-in, to keep_remote_staff_cookie. Any failure
 * along the way returns quietly and leaves no cookie.
 */
#include "backoffice/remote_staff_login.h"

#include <nlohmann/json.hpp>

#include "store/unicode_text.h"
#include "sync/sync_settings.h"

namespace kv {

namespace {

constexpr std::string_view kStaffCookiePrefix = "kivro_staff=";

// Only tab and bytes 0x20 to 0x7E pass, so a value holding a CR or any byte of 0x80 or above is
// skipped whole rather than trimmed.
bool is_cookie_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> pick_staff_cookie(const std::vector<std::string>& set_cookie_values) {
  for (const auto& value : set_cookie_values) {
    if (!is_cookie_text(value)) continue;
    std::string_view pair(value);
    // With no ";", find gives npos and the whole value stays; "kivro_staff=abc; Path=/" becomes
    // "kivro_staff=abc".
    pair = pair.substr(0, pair.find(';'));
    pair = trim_text(pair);
    // A bare "kivro_staff=" with an empty value also matches and is returned.
    if (pair.size() >= kStaffCookiePrefix.size() && pair.starts_with(kStaffCookiePrefix)) return std::string(pair);
  }
  return std::nullopt;
}

void remote_staff_login(SyncState& state, std::uint64_t generation, const std::string& username,
                        const std::string& password) {
  if (is_offline_mode(sync_mode(state))) return;
  const std::string base = remote_base_url(state);
  const nlohmann::json body{{"username", username}, {"password", password}};
  auto reply = state.http.post_json(base + "/api/staff/auth", body.dump());
  // A failed transport and a non-success status both end here with no cookie.
  if (!reply || !reply->success()) return;
  auto cookie = pick_staff_cookie(reply->header_values("Set-Cookie"));
  if (!cookie) return;
  (void)keep_remote_staff_cookie(state, generation, base, std::move(*cookie));
}

Background remote_staff_login_work(std::shared_ptr<SyncState> state, std::uint64_t generation, std::string username,
                                   std::string password) {
  Background work;
  work.lane = Lane::Remote;
  // A forwarding waits for a place on the lane no longer than one HTTP request may take.
  work.wait_limit = state->http.request_timeout;
  work.run = [state, generation, username = std::move(username), password = std::move(password)] {
    remote_staff_login(*state, generation, username, password);
  };
  // Runs instead of run when no place was found, so the user learns why the remote cookie is
  // missing.
  work.dropped = [state] { push_sync_log(*state, "warn", kForwardingDroppedText); };
  return work;
}

}  // namespace kv
