/*
 * Opens, places and hides the per-store WhatsApp view. The page's frame is checked and turned into
 * bounds, then the view lock is taken so that opening and layout never interleave. The view's
 * label comes from the selected store slug, and panel_id records which panel owns the view so that
 * layout calls from other panels are ignored. Log lines gathered under the lock are written after
 * it is released.
 */
#include "whatsapp_web/view_commands.h"

#include <cmath>
#include <system_error>

#include "config/page_url.h"
#include "store/data_dir.h"

namespace kv {

using nlohmann::json;

Result<WhatsAppBounds> whatsapp_frame_to_bounds(const json& frame) {
  // Read from {x, y, width, height} or from [x, y, width, height].
  const bool listed = frame.is_array() && frame.size() == 4;
  if (!frame.is_object() && !listed) return Error(kBadFrameText);
  auto member = [&](const char* name, size_t index) -> std::optional<double> {
    const json* v = nullptr;
    if (listed) {
      v = &frame[index];
    } else if (auto it = frame.find(name); it != frame.end()) {
      v = &*it;
    }
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
  };
  auto x = member("x", 0), y = member("y", 1), w = member("width", 2), h = member("height", 3);
  if (!x || !y || !w || !h) return Error(kBadFrameText);
  for (double v : {*x, *y, *w, *h})
    if (!std::isfinite(v)) return Error(kBadFrameText);
  // Example: [10, 20, 300, 400] gives x 10, y 20, width 300 and height 400, while a width of 0.5
  // or an x of -1 is rejected.
  if (*x < 0 || *y < 0 || *w < 1 || *h < 1) return Error(kBadFrameText);
  return WhatsAppBounds{*x, *y, *w, *h};
}

bool filter_whatsapp_navigation(const WhatsAppSettings& settings, const std::string& url) {
  auto page = config::parse_page_url(url);
  if (!page) return false;
  // Any about: URL passes. Everything else must be https on the configured origin's host and port,
  // so http on that host fails, and an unparseable origin blocks all of it.
  if (page->scheme == "about") return true;
  auto origin = config::parse_page_url(settings.whatsapp_origin);
  return origin && page->scheme == "https" && page->host == origin->host && page->port == origin->port;
}

namespace {

Status open_under_view_lock(WhatsAppAssistant& wa, const std::string& panel_id, const WhatsAppBounds& bounds,
                            std::vector<WhatsAppLogLine>& lines) {
  WhatsAppWebState& s = *wa.state;
  auto hold = s.view_lock.acquire();
  if (!hold) return Error(kOpenFailedText);
  auto slug_slot = s.store_slug.get();
  if (!slug_slot) return Error(kStoreUnavailableText);
  if (!*slug_slot || (*slug_slot)->empty()) return Error(kNoStoreText);
  const std::string slug = **slug_slot;
  const std::string label = whatsapp_view_label(slug);
  if (!wa.views) return Error(kNoMainWindowText);

  // An existing view for this slug is only moved and shown, keeping its loaded page.
  if (wa.views->exists(label)) {
    KV_TRY(wa.views->set_bounds(label, bounds));
    KV_TRY(wa.views->set_visible(label, true));
  } else {
    if (!wa.views->has_main_window()) return Error(kNoMainWindowText);
    std::filesystem::path data_dir;
    if (wa.db.valid()) {
      data_dir = wa.db.data_dir();
    } else {
      KV_ASSIGN(data_dir, resolve_data_dir());
    }
    // Each slug gets its own profile directory, so stores keep separate logins.
    const auto profile = data_dir / "whatsapp-webview" / slug;
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);
    if (ec) return Error(kProfileFailedPrefix + ec.message());
    // Only the user may read the store's WhatsApp login.
    std::filesystem::permissions(data_dir / "whatsapp-webview", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    std::filesystem::permissions(profile, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ec);

    WhatsAppViewSpec view;
    view.label = label;
    view.url = wa.settings.whatsapp_origin + "/";
    view.user_agent = wa.settings.user_agent;
    view.data_dir = profile;
    view.init_script = wa.init_script ? wa.init_script() : std::string();
    view.trusted_certificate = wa.settings.trusted_certificate;
    view.bounds = bounds;
    view.navigation_allowed = [settings = wa.settings](const std::string& url) {
      return filter_whatsapp_navigation(settings, url);
    };
    lines.push_back({"info", "Creating WhatsApp WebView for slug=" + slug +
                                 " (script_bytes=" + std::to_string(view.init_script.size()) + ")"});
    KV_TRY(wa.views->create(view));
  }
  s.open = true;
  s.visible = true;
  s.panel_id = panel_id;
  return {};
}

}  // namespace

Status open_whatsapp_webview(WhatsAppAssistant& wa, const std::string& panel_id, const json& frame) {
  // The frame is checked before the lock is taken, so a bad frame fails without waiting.
  KV_ASSIGN(WhatsAppBounds bounds, whatsapp_frame_to_bounds(frame));
  // The log is written after the view lock is released.
  std::vector<WhatsAppLogLine> lines;
  auto opened = open_under_view_lock(wa, panel_id, bounds, lines);
  // The gathered lines are written whether or not the open succeeded.
  wa.log(lines);
  return opened;
}

Status desktop_whatsapp_layout(WhatsAppAssistant& wa, const std::string& panel_id,
                               const std::optional<json>& frame, bool obscured) {
  WhatsAppWebState& s = *wa.state;
  auto hold = s.view_lock.acquire();
  if (!hold) return Error(kBadFrameText);
  // A call from a panel that does not own the view returns success and changes nothing.
  if (!s.panel_id || s.panel_id->empty() || *s.panel_id != panel_id) return {};
  auto slug_slot = s.store_slug.get();
  if (!slug_slot) return Error(kStoreUnavailableText);
  if (!*slug_slot || (*slug_slot)->empty()) return {};
  const std::string label = whatsapp_view_label(**slug_slot);
  if (!wa.views || !wa.views->exists(label)) return {};
  // With a frame, the owning panel keeps the view: the frame is checked, then the view is moved
  // and stays hidden only while obscured.
  if (frame) {
    KV_ASSIGN(WhatsAppBounds bounds, whatsapp_frame_to_bounds(*frame));
    KV_TRY(wa.views->set_bounds(label, bounds));
    return wa.views->set_visible(label, !obscured);
  }
  // Without a frame, the panel gives up the view. The view is hidden while open stays true, and
  // later layout calls are ignored until the view is opened again.
  s.panel_id.reset();
  s.visible = false;
  return wa.views->set_visible(label, false);
}

}  // namespace kv
