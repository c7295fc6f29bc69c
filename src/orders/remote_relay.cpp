#include "orders/remote_relay.h"

#include "store/record_fields.h"
#include "sync/sync_cycle.h"
#include "sync/sync_state.h"

namespace kv {

HttpResponse relay_remote_answer(long status, const nlohmann::json& body) {
  const int code = status >= 100 && status <= 999 ? static_cast<int>(status) : 502;
  // These statuses carry no body in HTTP: the status alone is relayed.
  if (code < 200 || code == 204 || code == 304) return HttpResponse::empty(code);
  return HttpResponse::json(code, body);
}

std::optional<nlohmann::json> read_remote_json(const std::string& body) { return parse_json_text(body); }

bool relayed_success(const HttpResponse& answer) { return answer.status >= 200 && answer.status <= 299; }

std::optional<nlohmann::json> relayed_success_object(const HttpResponse& answer) {
  if (!relayed_success(answer)) return std::nullopt;
  auto body = read_remote_json(answer.body);
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

void run_sync_cycle_and_wait(const ApiState& state) {
  if (state.sync) (void)run_sync_cycle(*state.sync);
}

std::string encode_path_segment(const std::string& segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    // "." is encoded too: an id of "." or ".." must stay a segment of its
    // own and never be resolved as a dot segment of the remote path.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace kv
