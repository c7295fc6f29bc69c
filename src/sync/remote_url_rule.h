// Which remote service addresses the desktop accepts.
//
// Requests to the remote service carry staff credentials and business data,
// so the address must be https, or plain http only to this machine
// (127.0.0.1, localhost or [::1]) for a service run locally. The rule holds
// when an address is configured and again for every call, whatever address
// was stored before (the sync engine's HTTP client checks each one).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr const char* kRemoteUrlRejectedText = "Use um endereço https para o servidor remoto.";
// Why a call to the remote service was not made.
inline constexpr const char* kRemoteUrlRefusedText =
    "Endereço do servidor remoto recusado: use https (http só para este computador). "
    "Operando 100% no banco local.";

struct RemoteUrlVerdict {
  enum class Kind { Blank, Accepted, Rejected };
  Kind kind = Kind::Blank;
  std::string value;  // the normalised address when accepted
};

// Trims white space at both ends and removes every trailing "/"; then an
// empty text is Blank, an https URL with a host or an http URL to a loopback
// host is Accepted, anything else is Rejected.
RemoteUrlVerdict check_remote_url(std::string_view text);

// kRemoteUrlRefusedText when a call to `url` (an address with its path)
// breaks the rule; none when it may be made.
std::optional<std::string> remote_call_refusal(std::string_view url);

// The host of an http(s) URL in lower case ("[::1]" keeps its brackets),
// without user info and port; empty when there is none.
std::string url_host(std::string_view url);

// Whether a host, as url_host reads it, is one of the spellings of this
// machine that plain http may reach: 127.0.0.1, localhost or [::1].
bool is_this_computer_host(std::string_view host);

// Whether a call to `url` goes to this machine, judged on the address as
// libcurl parses it for the call: any address of 127.0.0.0/8 however it is
// written (127.0.0.2, 127.1, one number), ::1 in any spelling, an
// IPv4-mapped loopback address ([::ffff:127.0.0.1]), and localhost with or
// without its final dot, in any case. Such a call must never leave through a
// proxy: the proxy's own loopback is not ours, and plain http would hand it
// the credentials in clear.
bool calls_this_computer(std::string_view url);

}  // namespace kv
