// HttpClient: blocking HTTP/1.1 client for calls to the remote service.
//
// Built on libcurl. TLS peers are verified against the system CA bundle
// (verification is never switched off), only http and https are spoken, and
// no signal is ever used for timeouts, so calls are safe on any thread. The
// calls block: callers run them on threads of their own, never on the local
// server's I/O threads. A client may carry a rule on the URLs it calls (the
// sync engine's refuses addresses that would expose credentials in clear).
// A call to this machine (any loopback address however written, or
// localhost: calls_this_computer in sync/remote_url_rule.h) never goes
// through a proxy, whatever the environment's http_proxy, https_proxy or
// all_proxy say; any other call keeps the environment's proxy.
//
// The client holds no cookie store, no default headers and no user agent of
// its own. Timeouts are plain fields so that tests can scale them down; a
// request may override them. A stall limit (too few bytes for too long)
// serves long downloads and event streams that must not hang for ever, and
// the body may be streamed to a callback or a file instead of memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/result.h"

namespace kv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// "Too slow" rule: the transfer fails when fewer than `bytes_per_second`
// arrive during `period`.
struct HttpStallLimit {
  long bytes_per_second = 1;
  std::chrono::milliseconds period{45000};
};

struct HttpCall {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH

  // Overrides of the client's fields for this call only. A request timeout of
  // zero means no limit on the whole call.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<HttpStallLimit> stall;

  // Streaming: when set, body bytes go to on_data (return false to stop the
  // transfer, which then ends with an error) instead of the response body.
  std::function<bool(std::string_view chunk)> on_data;
  // Called once, when the status line and headers are in and before the first
  // body byte; return false to stop the transfer.
  std::function<bool(long status)> on_status;
  // When not empty, the body is written to this file (created or truncated).
  std::filesystem::path save_to;
  // Progress: (received, expected or 0); return false to stop the transfer.
  std::function<bool(uint64_t received, uint64_t expected)> on_progress;
};

struct HttpReply {
  long status = 0;
  HttpHeaders headers;  // every header line of the final response, in order
  std::string body;     // empty when streamed or saved to a file

  bool success() const { return status >= 200 && status <= 299; }
  // First value of the header (case-insensitive name), or empty.
  std::string header(std::string_view name) const;
  // Every value of the header, in order (for instance all Set-Cookie lines).
  std::vector<std::string> header_values(std::string_view name) const;
};

class HttpClient {
 public:
  // Defaults of the remote service calls: 12 s for a whole call, 4 s to connect.
  std::chrono::milliseconds request_timeout{12000};
  std::chrono::milliseconds connect_timeout{4000};
  std::optional<HttpStallLimit> stall;
  bool follow_redirects = false;     // at most 5 hops, http and https only
  std::size_t max_body_bytes = 64u << 20;  // in-memory bodies larger than this fail
  std::string ca_bundle;             // empty: the system bundle libcurl was built with
  // Checked before every call when set: a text refuses the URL, and the call
  // then fails with that text before anything is sent.
  std::function<std::optional<std::string>(std::string_view url)> url_check;

  // Runs the call. An error means the call could not be sent or completed
  // (the text is libcurl's description); any HTTP status is a reply.
  Result<HttpReply> send(const HttpCall& call) const;

  Result<HttpReply> get(const std::string& url, HttpHeaders headers = {}) const;
  Result<HttpReply> post_json(const std::string& url, const std::string& json_body,
                              HttpHeaders headers = {}) const;
};

// "500 Internal Server Error": the code, a blank and the standard reason
// phrase, or "<unknown status code>" for a code without one.
std::string http_status_text(long status);

}  // namespace kv
