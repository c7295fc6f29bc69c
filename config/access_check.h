// The access check every page call goes through before any code of the
// command runs: may this page, in this window or view, call this command
// (page command or host operation)?
//
// Denied entries win; then the call is admitted when at least one allowed
// entry matches both the caller context (Local only for the program's own
// pages; a Remote entry when its URL pattern accepts the page's top-level
// URL) and the labels (a view label pattern matches the calling view, or
// else a window label pattern matches the window that holds it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/access_table.h"

namespace kv::config {

struct PageCaller {
  std::string_view window_label;  // the window that holds the calling view
  std::string_view view_label;    // the calling view itself
  bool local = false;             // a page the program serves itself
  std::string_view url;           // the view's current top-level URL
};

enum class Refusal {
  None,
  UnknownCommand,  // no allowed entry at all for this name (case matters)
  Denied,          // a denied entry matches the page
  NotAllowed,      // no allowed entry matches this page, window or view
};

struct AccessDecision {
  Refusal refusal = Refusal::None;
  std::string reason;                       // Portuguese; empty when admitted
  std::vector<const CommandGrant*> grants;  // the admitting entries, in list order

  bool allowed() const { return refusal == Refusal::None; }
  explicit operator bool() const { return allowed(); }
};

AccessDecision check_access(const AccessTable& table, const PageCaller& caller,
                            std::string_view command);

// The check with the program's own table, for a view of window "main" (the
// only window the program creates: its own view is labelled "main", the
// WhatsApp views "whatsapp-<slug>"). The program serves no page of its own,
// so every page is Remote and judged by its URL.
AccessDecision check_page_call(std::string_view view_label, std::string_view page_url,
                               std::string_view command);

// The opener's URL scope: true when no denied entry and some allowed entry
// of the "opener" global scope matches the whole URL ("mailto:*", "tel:*",
// "http://*", "https://*").
bool opener_allows(const AccessTable& table, std::string_view url);
bool opener_allows(std::string_view url);  // with the program's own table

}  // namespace kv::config
