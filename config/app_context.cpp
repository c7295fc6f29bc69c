/*
 * Builds the application context from the configuration, package identity, manifests and expanded
 * capabilities, and keeps one lazily built copy for the process.
 */
#include "config/app_context.h"

#include <cstdio>
#include <cstdlib>

#include "config/app_capabilities.h"
#include "config/host_operations.h"
#include "config/page_commands.h"

namespace kv::config {

Result<AppContext> build_app_context(const ServiceOrigins& origins) {
  AppContext ctx;
  ctx.config = app_config_with_origins(origins);
  ctx.package = built_in_package_identity();

  // The app manifest is the starting area for resolving capability references, so unqualified
  // names in capabilities are looked up in it.
  ctx.manifests.emplace(kAppManifestKey, build_app_manifest());
  for (auto& [key, manifest] : build_host_manifests())
    ctx.manifests.emplace(key, std::move(manifest));

  auto table = expand_capabilities(ctx.manifests, app_capabilities(origins));
  if (!table) return std::move(table).error();
  ctx.access = std::move(*table);
  return ctx;
}

const AppContext& app_context() {
  // A function-local static is initialised once, even with concurrent first calls; on failure the
  // process exits with 101 rather than returning a half-built context.
  static const AppContext context = [] {
    auto built = build_app_context(built_in_origins());
    if (!built) {
      std::fprintf(stderr, "o contexto da aplicação falhou ao ser criado: %s\n",
                   built.error().message.c_str());
      std::exit(101);
    }
    return std::move(built).value();
  }();
  return context;
}

}  // namespace kv::config
