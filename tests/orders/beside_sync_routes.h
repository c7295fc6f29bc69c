// A fixture of the orders' routes that also serves the sync endpoints, for
// cases that run a route beside a sync cycle.
#pragma once

#include "shell/server/router.h"
#include "sync/sync_routes.h"

namespace kv::test {

template <class Fixture>
class BesideSyncRoutes : public Fixture {
 protected:
  void register_routes(RouteTable& table) override {
    Fixture::register_routes(table);
    register_sync_routes(table);
  }
};

}  // namespace kv::test
