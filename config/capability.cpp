/*
 * Expands capabilities into the access table. Each permission reference is resolved through the
 * manifests, following permission sets recursively, into single permissions. Each of those adds
 * grants for its allowed and denied commands, one grant per caller context of the capability.
 * Scopes go either to a per-area global scope or to a numbered command scope shared by that
 * permission's grants.
 */
#include "config/capability.h"

#include <utility>

namespace kv::config {
namespace {

// area is the manifest the permission was found in, which keys its global scope.
struct Resolved {
  std::string area;
  const CommandPermission* permission;
};

constexpr int kMaxSetDepth = 16;

Result<void> resolve(const ManifestMap& manifests, std::string_view ref,
                     std::string_view current_area, int depth, std::vector<Resolved>& out) {
  // The depth cap stops a set that reaches itself, directly or through other sets, after 16 nested
  // levels instead of recursing forever.
  if (depth > kMaxSetDepth) return Error("Conjunto de permissões em ciclo: " + std::string(ref));
  std::string_view area = current_area;
  std::string_view name = ref;
  // A reference without a colon stays in the current area, so set members resolve within the set's
  // own manifest: "allow-default-urls" in the opener's default set resolves in "opener".
  if (size_t colon = ref.find(':'); colon != std::string_view::npos) {
    area = ref.substr(0, colon);
    name = ref.substr(colon + 1);
  }
  auto m = manifests.find(std::string(area));
  if (m == manifests.end()) return Error("Permissão desconhecida: " + std::string(ref));
  const PermissionManifest& manifest = m->second;

  const PermissionSet* set = nullptr;
  // "default" names only the manifest's default set; other names are looked up as sets before
  // single permissions.
  if (name == "default") {
    if (!manifest.default_permission)
      return Error("Permissão desconhecida: " + std::string(ref));
    set = &*manifest.default_permission;
  } else if (auto s = manifest.permission_sets.find(std::string(name));
             s != manifest.permission_sets.end()) {
    set = &s->second;
  }
  if (set) {
    for (const std::string& member : set->permissions) {
      auto r = resolve(manifests, member, area, depth + 1, out);
      if (!r) return r;
    }
    return {};
  }
  auto p = manifest.permissions.find(std::string(name));
  if (p == manifest.permissions.end()) return Error("Permissão desconhecida: " + std::string(ref));
  out.push_back(Resolved{std::string(area), &p->second});
  return {};
}

template <class T>
void append(std::vector<T>& to, const std::optional<std::vector<T>>& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}

}  // namespace

Result<AccessTable> expand_capabilities(const ManifestMap& manifests,
                                        const std::vector<Capability>& capabilities) {
  AccessTable table;
  table.app_manifest_declared = manifests.count(kAppManifestKey) > 0;

  for (const Capability& cap : capabilities) {
    std::vector<LabelPattern> windows, webviews;
    for (const std::string& text : cap.windows) {
      auto p = LabelPattern::compile(text);
      if (!p) return Error("Padrão de janela inválido: " + text);
      windows.push_back(std::move(*p));
    }
    for (const std::string& text : cap.webviews) {
      auto p = LabelPattern::compile(text);
      if (!p) return Error("Padrão de vista inválido: " + text);
      webviews.push_back(std::move(*p));
    }
    std::vector<CallerContext> contexts;
    if (cap.local) contexts.push_back(CallerContext::local_pages());
    for (const std::string& text : cap.remote_urls) {
      auto p = UrlPattern::compile(text);
      if (!p) return Error("Padrão de URL inválido: " + text);
      contexts.push_back(CallerContext::remote(std::move(*p)));
    }

    std::vector<Resolved> granted;
    for (const std::string& ref : cap.permissions) {
      auto r = resolve(manifests, ref, kAppManifestKey, 0, granted);
      if (!r) return std::move(r).error();
    }

    for (const Resolved& g : granted) {
      const CommandPermission& perm = *g.permission;
      // Worked case: the opener's URL permission has an allow scope and no commands, so it merges
      // into global_scopes["opener"]; a permission with both commands and a scope gets its own
      // numbered scope.
      bool has_scope = perm.scope.allow || perm.scope.deny;
      bool has_commands = !perm.commands_allow.empty() || !perm.commands_deny.empty();
      std::optional<std::uint64_t> scope_id;
      if (has_scope && !has_commands) {
        // A scope without an operation of its own holds for the whole area.
        Scope& global = table.global_scopes[g.area];
        append(global.allow, perm.scope.allow);
        append(global.deny, perm.scope.deny);
      } else if (has_scope) {
        // Ids start at 1 and rise with each new command scope, since none is ever removed.
        scope_id = table.command_scopes.size() + 1;
        Scope& scope = table.command_scopes[*scope_id];
        append(scope.allow, perm.scope.allow);
        append(scope.deny, perm.scope.deny);
      }
      auto add_runs = [&](const std::vector<std::string>& commands, auto& into) {
        for (const std::string& command : commands) {
          // Each command gets one grant per context, all sharing the label patterns and the scope
          // id: with main-capability's seven contexts, one allowed command adds seven grants.
          GrantList& list = into[command];
          for (const CallerContext& ctx : contexts)
            list.push_back(CommandGrant{scope_id, windows, webviews, ctx});
        }
      };
      add_runs(perm.commands_allow, table.allowed);
      add_runs(perm.commands_deny, table.denied);
    }
  }
  return table;
}

}  // namespace kv::config
