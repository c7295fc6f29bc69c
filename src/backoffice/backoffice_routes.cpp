#include "backoffice/backoffice_routes.h"

#include <memory>

#include "backoffice/cash_register.h"
#include "backoffice/cashier_summary.h"
#include "backoffice/finance_report.h"
#include "backoffice/financial_entries.h"
#include "backoffice/password_change.h"
#include "backoffice/staff_auth.h"
#include "backoffice/staff_changes.h"
#include "backoffice/staff_directory.h"
#include "backoffice/time_clock.h"

namespace kv {

void register_backoffice_routes(RouteTable& table, const SignInPacing& sign_in_pacing) {
  table.read("/api/cashier", &get_cashier);
  table.post("/api/cashier", &post_cashier, json_body());
  table.read("/api/finance", &get_finance);
  table.post("/api/finance", &post_finance, json_body());
  table.patch("/api/finance", &patch_finance, json_body());
  table.read("/api/staff/auth", &get_staff_auth);
  table.add(Route{.method = "POST",
                  .pattern = "/api/staff/auth",
                  .extraction = json_body(),
                  .handler = &post_staff_auth,
                  .admission = sign_in_admission(std::make_shared<SignInThrottle>(sign_in_pacing))});
  table.del("/api/staff/auth", &delete_staff_auth);
  table.read("/api/staff", &get_staff);
  table.post("/api/staff", &post_staff, json_body());
  table.post("/api/staff/clock", &post_staff_clock, json_body());
  table.post("/api/staff/password/change", &post_staff_password_change, json_body());
  table.read("/api/staff/{id}", &get_staff_user);
  table.patch("/api/staff/{id}", &patch_staff_user, json_body());
  table.del("/api/staff/{id}", &delete_staff_user);
}

}  // namespace kv
