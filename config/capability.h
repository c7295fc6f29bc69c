// Capabilities: what a group of pages is granted, and their expansion into
// the access table.
//
// A capability names the windows and views it covers (label patterns),
// whether the program's own pages count, the remote URL patterns, and the
// permissions it grants (references into the manifests). Expanding it gives
// every command that a granted permission allows one run of grants: one
// entry per caller context (Local first, then each URL pattern in order).
// A permission reached twice (through two sets) gives two runs.
#pragma once

#include <string>
#include <vector>

#include "config/access_table.h"
#include "config/permission_manifest.h"
#include "store/result.h"

namespace kv::config {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> webviews;     // view label patterns
  bool local = false;                    // the program's own pages
  std::vector<std::string> remote_urls;  // URL patterns, in order
  std::vector<std::string> permissions;  // references, "area:name" or "name"
};

// Builds the table from the manifests and the capabilities. Fails on an
// unknown reference or a pattern that does not compile. Sets the manifest
// mark when "__app-acl__" is among the manifests.
Result<AccessTable> expand_capabilities(const ManifestMap& manifests,
                                        const std::vector<Capability>& capabilities);

}  // namespace kv::config
