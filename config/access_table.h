// The access table: which page, in which window or view and from which
// origin, may call which command (page command or host operation).
//
// Each allowed command has a list of grants. A grant names the caller
// context it accepts (Local: a page the program serves itself; Remote: a
// page whose URL matches a pattern), the window label patterns and the view
// label patterns it accepts, and optionally a command scope. Denied entries
// win over allowed ones. Built once, never changed afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/label_pattern.h"
#include "config/permission_manifest.h"
#include "config/url_pattern.h"

namespace kv::config {

struct CallerContext {
  bool local = false;
  std::optional<UrlPattern> url;  // set for Remote

  static CallerContext local_pages() { return CallerContext{true, std::nullopt}; }
  static CallerContext remote(UrlPattern pattern) { return CallerContext{false, std::move(pattern)}; }
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  CallerContext context;
};

using GrantList = std::vector<CommandGrant>;

struct AccessTable {
  std::map<std::string, GrantList, std::less<>> allowed;
  std::map<std::string, GrantList, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
  bool app_manifest_declared = false;

  // Total number of allowed entries over every command.
  std::size_t allowed_entry_count() const;
};

}  // namespace kv::config
