// Permission manifests: named sets of command permissions.
//
// A manifest belongs to one area (the application's own commands under
// "__app-acl__", or one area of the desktop host). Each permission opens
// (or closes) a list of commands, possibly with a scope; permission sets
// group permissions, and the manifest's default set is reached by the name
// "default". A reference names a permission or set as "area:name", or just
// "name" for the application's own manifest.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::config {

// Key of the application's own manifest, and the area a bare reference means.
inline constexpr const char* kAppManifestKey = "__app-acl__";

// A scope: values a command may act on (allowed) or must refuse (denied).
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct CommandPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<std::uint64_t> version;
};

// Members are references: "name" within the same manifest, "area:name" in another.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, CommandPermission> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// All manifests by key, byte order ("__app-acl__" sorts ahead of lower-case keys).
using ManifestMap = std::map<std::string, PermissionManifest>;

}  // namespace kv::config
