// The application context: the built-in configuration, the package identity,
// the permission manifests and the access table, built once per process
// before the first window opens and never changed afterwards.
#pragma once

#include "config/access_table.h"
#include "config/app_config.h"
#include "config/package_identity.h"
#include "config/permission_manifest.h"
#include "config/service_origins.h"
#include "store/result.h"

namespace kv::config {

struct AppContext {
  AppConfig config;
  PackageIdentity package;
  ManifestMap manifests;  // 14: "__app-acl__" first, then the host's 13
  AccessTable access;     // 143 allowed commands, one global scope ("opener")
};

// Builds the context from fixed values with the given service origins
// (tests point them at loopback). Fails only if a built-in pattern or
// reference is broken.
Result<AppContext> build_app_context(const ServiceOrigins& origins);

// The context of this build, made on first use (thread-safe) and kept for
// the life of the process. If it cannot be built, the process writes one
// line to the standard error stream and ends with exit code 101.
const AppContext& app_context();

}  // namespace kv::config
