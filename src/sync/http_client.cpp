/*
 * Performs HTTP requests through libcurl, using one easy handle per send() call. Before the
 * transfer, send() applies the client's URL check, then sets protocol, TLS, proxy, timeout and
 * stall options from the client merged with the call's overrides. A Transfer on send's stack is
 * handed to the header, body and progress callbacks. It collects the headers of the last response
 * and delivers the body to the call's on_data hook, to a file, or to memory bounded by
 * max_body_bytes. When the transfer aborts, flags in the Transfer tell send() which error text to
 * return; otherwise the reply, with its status, is returned whatever the code.
 */
#include "sync/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "sync/remote_url_rule.h"

namespace kv {

namespace {

// ASCII case-insensitive comparison for header names; texts of different lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Header lines arrive with their CRLF ending, which this removes from names and values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// curl_global_init must run once before any handle is created; call_once also covers two threads
// sending for the first time together.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Shared state of one transfer. too_large and file_failed record why a write callback aborted,
// because libcurl reports only a generic write error. status_reported records whether on_status
// already ran from the body callback.
struct Transfer {
  const HttpCall* call = nullptr;
  const HttpClient* client = nullptr;
  CURL* handle = nullptr;
  HttpReply reply;
  std::unique_ptr<std::FILE, FileCloser> file;
  bool status_reported = false;
  bool too_large = false;
  bool file_failed = false;
};

// Called once per header line. Returning the full size is required, since any other count makes
// libcurl abort the transfer. Lines without a colon, such as the blank line that ends the headers,
// are skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after a 100 Continue or a redirect): keep only
    // the headers of the last one.
    t->reply.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  t->reply.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1))));
  return size * count;
}

// The status is checked on the first body chunk, so a refused status stops the transfer before any
// body is delivered. The body then goes to on_data, otherwise to the file, otherwise to memory, in
// that order of precedence.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->status_reported) {
    t->status_reported = true;
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    t->reply.status = code;
    if (t->call->on_status && !t->call->on_status(code)) return CURL_WRITEFUNC_ERROR;
  }
  if (t->call->on_data) {
    return t->call->on_data(std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
  }
  if (t->file) {
    if (std::fwrite(data, 1, n, t->file.get()) != n) {
      t->file_failed = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // A body of exactly max_body_bytes is accepted. For example, with a limit of 1000, 900 bytes
  // held and a chunk of 200, the total is 1100, so the transfer aborts and send() returns the size
  // error instead of the partial body.
  if (t->reply.body.size() + n > t->client->max_body_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->reply.body.append(data, n);
  return n;
}

// dltotal is 0 while the size is unknown. A nonzero return makes libcurl abort the transfer.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->call->on_progress) return 0;
  return t->call->on_progress(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal)) ? 0 : 1;
}

// Connections are close-on-exec, as every descriptor of the program.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Returns the first match. An absent header and an empty value both give an empty string.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

// Returns every value in arrival order, for headers that repeat such as Set-Cookie.
std::vector<std::string> HttpReply::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

Result<HttpReply> HttpClient::send(const HttpCall& call) const {
  // A refused URL returns before libcurl is initialised or any file is opened.
  if (url_check) {
    if (auto refusal = url_check(call.url)) return Error(*refusal);
  }
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("falha ao iniciar o cliente HTTP");
  CURL* h = curl.get();

  Transfer t;
  t.call = &call;
  t.client = this;
  t.handle = h;
  // The file is truncated before the transfer starts. If the transfer fails, what was already
  // written stays at save_to.
  if (!call.save_to.empty()) {
    t.file.reset(std::fopen(call.save_to.c_str(), "wbe"));  // "e": close-on-exec
    if (!t.file) return Error("não foi possível gravar o arquivo " + call.save_to.string());
  }

  // libcurl writes its error text here; the buffer must outlive curl_easy_perform.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, call.url.c_str());
  // Keeps libcurl from using signals for timeouts, which matters when several threads send at
  // once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  // Only http and https are allowed, for redirects as well, so a Location header cannot switch to
  // another scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty proxy overrides the environment's: a call to this machine is
  // made straight to its socket.
  if (calls_this_computer(call.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  // At most 5 redirects are followed; on_header clears the headers at each status line, so the
  // reply holds only the final response's headers.
  if (follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  }

  // Values set on the call override the client's values. In libcurl a value of 0 means no limit.
  const auto timeout = call.timeout.value_or(request_timeout);
  const auto connect = call.connect_timeout.value_or(connect_timeout);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  // Rounds up to whole seconds, with a minimum of 1. For example, 45000 ms gives 45 s, 1500 ms
  // gives 2 s, and 0 gives 1 s.
  if (auto s = call.stall ? call.stall : stall) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, s->bytes_per_second);
    // libcurl counts the stall period in whole seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>((s->period.count() + 999) / 1000)));
  }

  // A HEAD request never calls the body callback, so its status is checked only after the
  // transfer.
  if (call.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (call.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  // The body is not copied by libcurl, which is why call.body must stay alive until
  // curl_easy_perform returns; it does, since the call is held by reference for all of send(). PUT
  // and PATCH send their body even when it is empty.
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT" || call.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }

  curl_slist* raw = nullptr;
  // curl_slist_append copies each string, so the temporary line may be destroyed right after. The
  // list itself must live until the transfer ends, which header_list ensures.
  for (const auto& [k, v] : call.headers) raw = curl_slist_append(raw, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for bodies.
  raw = curl_slist_append(raw, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress callbacks run only when NOPROGRESS is 0, so it is cleared only when the call has a
  // hook.
  if (call.on_progress) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode rc = curl_easy_perform(h);
  // Closing the file here flushes its content before send() returns, on success and on failure
  // alike.
  t.file.reset();
  // The flags are checked first because libcurl reports both cases only as a write error.
  // Otherwise the detailed buffer text is used, falling back to libcurl's generic text, with the
  // trailing line break removed.
  if (rc != CURLE_OK) {
    if (t.too_large) return Error("resposta maior que o limite de " + std::to_string(max_body_bytes) + " bytes");
    if (t.file_failed) return Error("falha ao gravar " + call.save_to.string());
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Error(text);
  }
  // The status is read again because on_body runs only when a body arrives; an empty body or a
  // HEAD request never calls it.
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  t.reply.status = code;
  // A status the hook refuses is still an error when no body came. Other codes, including 4xx and
  // 5xx, are returned as replies.
  if (!t.status_reported && call.on_status && !call.on_status(code)) {
    return Error("transferência interrompida");
  }
  return std::move(t.reply);
}

Result<HttpReply> HttpClient::get(const std::string& url, HttpHeaders headers) const {
  HttpCall call;
  call.url = url;
  call.headers = std::move(headers);
  return send(call);
}

Result<HttpReply> HttpClient::post_json(const std::string& url, const std::string& json_body,
                                        HttpHeaders headers) const {
  HttpCall call;
  call.method = "POST";
  call.url = url;
  call.body = json_body;
  call.headers = std::move(headers);
  // Content-Type is added after the caller's headers, so a caller's own Content-Type is sent as
  // well.
  call.headers.emplace_back("Content-Type", "application/json");
  return send(call);
}

// Returns the code with its reason phrase, for example "404 Not Found". An unlisted code such as
// 499 gives "499 <unknown status code>".
std::string http_status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

}  // namespace kv
