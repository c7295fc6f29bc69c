// Which remote service addresses the desktop accepts.
//
// Requests to the remote service carry staff credentials and business data,
// so the address must be https, or plain http only to this machine
// (127.0.0.1, localhost or [::1]) for a service run locally.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr const char* kRemoteUrlRejectedText = "Use um endereço https para o servidor remoto.";

struct RemoteUrlVerdict {
  enum class Kind { Blank, Accepted, Rejected };
  Kind kind = Kind::Blank;
  std::string value;  // the normalised address when accepted
};

// Trims white space at both ends and removes every trailing "/"; then an
// empty text is Blank, an https URL with a host or an http URL to a loopback
// host is Accepted, anything else is Rejected.
RemoteUrlVerdict check_remote_url(std::string_view text);

// The host of an http(s) URL in lower case ("[::1]" keeps its brackets),
// without user info and port; empty when there is none.
std::string url_host(std::string_view url);

}  // namespace kv
