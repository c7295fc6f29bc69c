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
  table.report("/api/cashier", &get_cashier);
  table.post("/api/cashier", &post_cashier, json_body());
  table.report("/api/finance", &get_finance);
  table.post("/api/finance", &post_finance, json_body());
  table.patch("/api/finance", &patch_finance, json_body());
  table.read("/api/staff/auth", &get_staff_auth);
  // The routes that hash or check a password answer their refusals at once
  // and hand the rest on in steps (a read, the password lane, the store).
  // The sign-in and the password change pace guesses with one throttle.
  auto throttle = SignInThrottle::create(sign_in_pacing);
  table.stepped(
      "POST", "/api/staff/auth",
      [throttle](const ApiState& state, const HttpRequest& request) { return post_staff_auth(state, request, *throttle); },
      json_body());
  table.del("/api/staff/auth", &delete_staff_auth);
  table.report("/api/staff", &get_staff);
  table.stepped("POST", "/api/staff", &post_staff, json_body());
  table.post("/api/staff/clock", &post_staff_clock, json_body());
  table.stepped(
      "POST", "/api/staff/password/change",
      [throttle](const ApiState& state, const HttpRequest& request) {
        return post_staff_password_change(state, request, *throttle);
      },
      json_body());
  table.read("/api/staff/{id}", &get_staff_user);
  table.stepped("PATCH", "/api/staff/{id}", &patch_staff_user, json_body());
  table.del("/api/staff/{id}", &delete_staff_user);
}

}  // namespace kv
