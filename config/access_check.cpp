/*
 * Decides page calls against an access table: check_access parses the caller's URL once and
 * refuses on a matching denied grant. It then admits the call through every allowed grant whose
 * context and labels both fit. The short forms use the table of app_context(), and opener_allows
 * checks a URL against the opener's global scope, deny entries first.
 */
#include "config/access_check.h"

#include <optional>

#include "config/app_capabilities.h"
#include "config/app_context.h"
#include "config/host_operations.h"
#include "config/page_url.h"
#include "config/wildcard.h"

namespace kv::config {
namespace {

bool context_matches(const CallerContext& ctx, const PageCaller& caller,
                     const std::optional<PageUrl>& page) {
  // A Local grant admits only Local callers, whatever their URL; a Remote grant needs a Remote
  // caller whose URL parsed and a grant that holds a compiled pattern.
  if (ctx.local) return caller.local;
  if (caller.local || !page || !ctx.url) return false;
  return ctx.url->matches(*page);
}

bool labels_match(const CommandGrant& grant, const PageCaller& caller) {
  for (const LabelPattern& p : grant.webviews) {
    // View patterns are tried first, then window patterns; one hit from either list suffices, and
    // a grant with both lists empty admits nobody.
    if (p.matches(caller.view_label)) return true;
  }
  for (const LabelPattern& p : grant.windows) {
    if (p.matches(caller.window_label)) return true;
  }
  return false;
}

AccessDecision refuse(Refusal why, std::string_view command, std::string_view detail) {
  AccessDecision d;
  d.refusal = why;
  d.reason = "Comando não permitido: " + std::string(command) + " (" + std::string(detail) + ")";
  return d;
}

bool scope_entry_matches(const nlohmann::json& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  auto it = entry.find("url");
  if (it == entry.end() || !it->is_string()) return false;
  return star_match(it->get_ref<const std::string&>(), url);
}

}  // namespace

AccessDecision check_access(const AccessTable& table, const PageCaller& caller,
                            std::string_view command) {
  std::optional<PageUrl> page;
  if (!caller.local) page = parse_page_url(caller.url);

  // Denied grants are checked before the command is looked up, so a denied match wins even when
  // allowed grants would fit; a Remote caller whose URL failed to parse matches no Remote grant
  // here.
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    for (const CommandGrant& g : denied->second) {
      if (context_matches(g.context, caller, page))
        return refuse(Refusal::Denied, command, "negado para esta página");
    }
  }
  auto allowed = table.allowed.find(command);
  if (allowed == table.allowed.end())
    return refuse(Refusal::UnknownCommand, command, "comando desconhecido");

  // The grant pointers point into the table's lists, so the decision is only usable while that
  // table lives unchanged.
  AccessDecision d;
  for (const CommandGrant& g : allowed->second) {
    if (context_matches(g.context, caller, page) && labels_match(g, caller))
      d.grants.push_back(&g);
  }
  if (d.grants.empty())
    return refuse(Refusal::NotAllowed, command, "sem acesso a partir desta página");
  return d;
}

AccessDecision check_page_call(std::string_view view_label, std::string_view page_url,
                               std::string_view command) {
  // Every view is judged as held by window "main" and as Remote, so only Remote grants can admit
  // it.
  PageCaller caller{kMainWindowLabel, view_label, false, page_url};
  return check_access(app_context().access, caller, command);
}

bool opener_allows(const AccessTable& table, std::string_view url) {
  auto scope = table.global_scopes.find(kOpenerArea);
  if (scope == table.global_scopes.end()) return false;
  for (const nlohmann::json& e : scope->second.deny) {
    if (scope_entry_matches(e, url)) return false;
  }
  for (const nlohmann::json& e : scope->second.allow) {
    if (scope_entry_matches(e, url)) return true;
  }
  return false;
}

bool opener_allows(std::string_view url) { return opener_allows(app_context().access, url); }

}  // namespace kv::config
