#include "shell/platform/gtk/gtk_web_window.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>

#include "shell/platform/gtk/page_bridge_script.h"
#include "shell/platform/gtk/page_messages.h"
#include "store/data_dir.h"

namespace kv::platform {

namespace {

bool openable_scheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Main-frame navigations to about: pages never get a response, so the
// filter that checks responses would not see them: they are decided when
// they are asked for. WebKit asks the same question for a frame's own
// about:blank or about:srcdoc load (an iframe being inserted, or its src or
// srcdoc being set) and tells nothing about which frame asks. This script,
// in every frame and in a world of its own that pages cannot reach, reports
// the about: load each frame element is about to make; a navigation that
// no report explains is the main frame's.
constexpr const char* kFrameWatchWorld = "kivrotan-frames";
constexpr const char* kFrameWatchHandler = "kivrotanFrames";
constexpr const char* kFrameWatchScript = R"JS((function () {
  function report(url) {
    try { window.webkit.messageHandlers.kivrotanFrames.postMessage(url); } catch (e) {}
  }
  function isFrame(node) { return node.localName === 'iframe' || node.localName === 'frame'; }
  function aboutLoad(frame) {
    if (frame.hasAttribute('srcdoc')) return 'about:srcdoc';
    var src = frame.getAttribute('src');
    if (src === null || src.trim() === '') return 'about:blank';
    try {
      var url = new URL(src, document.baseURI);
      return url.protocol === 'about:' ? url.href : null;
    } catch (e) { return null; }
  }
  new MutationObserver(function (records) {
    // One report per frame and batch: a frame inserted and given its srcdoc
    // in the same step loads once, from the srcdoc.
    var frames = new Set();
    records.forEach(function (record) {
      if (record.type === 'attributes') {
        if (isFrame(record.target)) frames.add(record.target);
        return;
      }
      record.addedNodes.forEach(function (node) {
        if (node.nodeType !== 1) return;
        if (isFrame(node)) frames.add(node);
        node.querySelectorAll('iframe, frame').forEach(function (f) { frames.add(f); });
      });
    });
    frames.forEach(function (frame) {
      var url = frame.isConnected ? aboutLoad(frame) : null;
      if (url) report(url);
    });
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'srcdoc'] });
})();)JS";

// How long a frame's report may wait for the navigation it explains (it
// arrives just after it; an unused one must not excuse a later navigation).
constexpr gint64 kFrameReportLifetimeUs = 2 * G_USEC_PER_SEC;

bool is_about_url(const std::string& url) { return g_ascii_strncasecmp(url.c_str(), "about:", 6) == 0; }

// An about: navigation waiting for its answer. The window may be gone when
// the answer comes: the cancellable then says so.
struct PendingAboutNavigation {
  GtkWebWindow* window;
  WebKitPolicyDecision* decision;
  std::string url;
};

// The web context of one view, with its browsing data in `dir`: cookies in
// a database there (so a sign-in outlives the program), site data and the
// HTTP cache in subfolders. The folder is made private to this user first;
// when it cannot be (missing, a link, someone else's), the view keeps its
// data in memory only rather than anywhere others could read it.
WebKitWebContext* new_web_context(const std::filesystem::path& dir) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (!dir.empty()) {
    if (auto made = ensure_private_dir(dir, ::geteuid()); made) {
      manager = webkit_website_data_manager_new("base-data-directory", (dir / "data").c_str(),
                                                "base-cache-directory", (dir / "cache").c_str(), nullptr);
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                   (dir / "cookies.sqlite").c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
      std::cerr << "kivrotan: dados de navegação mantidos só em memória: " << made.error().message << std::endl;
    }
  }
  if (!manager) manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}


}  // namespace

GtkWebWindow::GtkWebWindow(const WindowSpec& desc, std::function<void(std::function<void()>)> post,
                           std::function<void(PageCall)> on_call,
                           std::function<void(const std::string&)> open_external)
    : label_(desc.label),
      token_(new_view_token()),
      spec_(desc),
      post_(std::move(post)),
      on_call_(std::move(on_call)),
      open_external_(std::move(open_external)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, desc.title.c_str());
  gtk_window_set_decorated(window_, desc.decorated);
  gtk_window_set_resizable(window_, desc.resizable);
  gtk_window_set_default_size(window_, static_cast<int>(desc.size.width), static_cast<int>(desc.size.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(desc.min_size.width);
  hints.min_height = static_cast<int>(desc.min_size.height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!desc.icon.empty()) gtk_window_set_icon_from_file(window_, desc.icon.c_str(), nullptr);
  normal_width_ = static_cast<int>(desc.size.width);
  normal_height_ = static_cast<int>(desc.size.height);

  // One content manager per view: the bridge's handler and the top-frame
  // script (which alone knows the token) belong to this view only.
  content_ = webkit_user_content_manager_new();
  std::string script = page_bridge_script(token_);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kPageMessageHandler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kPageMessageHandler, nullptr);
  WebKitUserScript* watch_script =
      webkit_user_script_new_for_world(kFrameWatchScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFrameWatchWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, watch_script);
  webkit_user_script_unref(watch_script);
  g_signal_connect(content_, (std::string("script-message-received::") + kFrameWatchHandler).c_str(),
                   G_CALLBACK(on_frame_report), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kFrameWatchHandler,
                                                                       kFrameWatchWorld);
  pending_ = g_cancellable_new();

  context_ = new_web_context(desc.browsing_data_dir);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(overlay_));
  children_ = std::make_unique<GtkChildViews>(overlay_, label_, post_, on_call_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  gtk_widget_realize(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, desc.start_url.c_str());
}

GtkWebWindow::~GtkWebWindow() {
  children_.reset();
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

int GtkWebWindow::scale() const {
  int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return s > 0 ? s : 1;
}

void GtkWebWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void GtkWebWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
std::optional<bool> GtkWebWindow::is_visible() const {
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}
void GtkWebWindow::minimize() { gtk_window_iconify(window_); }
void GtkWebWindow::unminimize() { gtk_window_deiconify(window_); }
void GtkWebWindow::maximize() { gtk_window_maximize(window_); }
void GtkWebWindow::unmaximize() { gtk_window_unmaximize(window_); }
std::optional<bool> GtkWebWindow::is_maximized() const {
  return maximized_ || gtk_window_is_maximized(window_);
}
std::optional<bool> GtkWebWindow::is_fullscreen() const { return fullscreen_; }
void GtkWebWindow::set_fullscreen(bool on) {
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}
void GtkWebWindow::focus() {
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkWebWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

void GtkWebWindow::request_close() { gtk_window_close(window_); }

std::optional<MonitorInfo> GtkWebWindow::current_monitor() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (!gdk || !display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return std::nullopt;
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  int s = gdk_monitor_get_scale_factor(monitor);
  if (s < 1) s = 1;
  MonitorInfo info;
  info.size = {static_cast<double>(geo.width) * s, static_cast<double>(geo.height) * s};
  info.scale = s;
  return info;
}

std::optional<PhysicalSize> GtkWebWindow::inner_size() const {
  int w = 0, h = 0;
  // Leaving maximized or full screen is asynchronous here: while the window
  // is still in either state, its size to restore is the last one it had
  // outside them.
  if (maximized_ || fullscreen_) {
    w = normal_width_;
    h = normal_height_;
  } else {
    gtk_window_get_size(window_, &w, &h);
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  return PhysicalSize{static_cast<double>(w) * scale(), static_cast<double>(h) * scale()};
}

void GtkWebWindow::set_inner_size(LogicalSize size) {
  int w = static_cast<int>(std::lround(size.width));
  int h = static_cast<int>(std::lround(size.height));
  normal_width_ = w;
  normal_height_ = h;
  gtk_window_resize(window_, w, h);
}

void GtkWebWindow::center() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk && display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  int w = normal_width_, h = normal_height_;
  if (w <= 0 || h <= 0) gtk_window_get_size(window_, &w, &h);
  gtk_window_move(window_, geo.x + (geo.width - w) / 2, geo.y + (geo.height - h) / 2);
}

void GtkWebWindow::request_attention() { gtk_window_set_urgency_hint(window_, TRUE); }

void GtkWebWindow::eval_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string GtkWebWindow::current_url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (w->spec_.on_close_requested) w->spec_.on_close_requested();
  return TRUE;  // the window is never destroyed by a close
}

gboolean GtkWebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  w->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  w->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (!w->maximized_ && !w->fullscreen_ && !gtk_window_is_maximized(w->window_)) {
    int width = 0, height = 0;
    gtk_window_get_size(w->window_, &width, &height);
    if (width > 0 && height > 0) {
      w->normal_width_ = width;
      w->normal_height_ = height;
    }
  }
  return FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  gtk_window_set_urgency_hint(static_cast<GtkWebWindow*>(self)->window_, FALSE);
  return FALSE;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // A primary click (or the keyboard's activation) without Meta or Alt.
    const guint button = webkit_navigation_action_get_mouse_button(action);
    const bool plain_click = (button == 0 || button == 1) && (modifiers & (GDK_META_MASK | GDK_MOD1_MASK)) == 0;
    const bool ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (link && plain_click && (new_window || ctrl_or_shift)) {
      // A link that asks for a new window opens in the user's own handler.
      if (openable_scheme(url) && w->open_external_) w->open_external_(url);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (new_window) {
      // The program opens no second window of its own.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_about_url(url)) {
      w->decide_about_navigation(decision, url);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    if (w->initial_load_pending_) {
      // The start URL (and where it redirects) was chosen by the program.
      w->initial_load_pending_ = false;
      return FALSE;
    }
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
    if (w->spec_.navigation_allowed && !w->spec_.navigation_allowed(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkWebWindow::decide_about_navigation(WebKitPolicyDecision* decision, const std::string& url) {
  // A frame reports its load right after the script step that started it,
  // before the page can run anything this round trip sends; once the round
  // trip is back, every report that could explain this navigation is in.
  auto* pending = new PendingAboutNavigation{this, WEBKIT_POLICY_DECISION(g_object_ref(decision)), url};
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, kFrameWatchWorld, nullptr, pending_,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingAboutNavigation> pending(static_cast<PendingAboutNavigation*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        const bool window_gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        bool allowed = false;
        if (!window_gone) {
          GtkWebWindow* w = pending->window;
          allowed = w->take_frame_report(pending->url) ||
                    (w->spec_.navigation_allowed && w->spec_.navigation_allowed(pending->url));
        }
        if (allowed)
          webkit_policy_decision_use(pending->decision);
        else
          webkit_policy_decision_ignore(pending->decision);
        g_object_unref(pending->decision);
      },
      pending);
}

void GtkWebWindow::forget_old_frame_reports() {
  const gint64 now = g_get_monotonic_time();
  std::erase_if(frame_reports_, [now](const auto& r) { return now - r.second > kFrameReportLifetimeUs; });
}

bool GtkWebWindow::take_frame_report(const std::string& url) {
  forget_old_frame_reports();
  for (auto it = frame_reports_.begin(); it != frame_reports_.end(); ++it) {
    if (it->first == url) {
      frame_reports_.erase(it);
      return true;
    }
  }
  return false;
}

void GtkWebWindow::on_frame_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string url = text ? text : "";
  g_free(text);
  // Reports come from pages; a flood of them is bounded.
  w->forget_old_frame_reports();
  if (!is_about_url(url) || url.size() > 2048 || w->frame_reports_.size() >= 256) return;
  w->frame_reports_.emplace_back(std::move(url), g_get_monotonic_time());
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  receive_page_message({w->token_, w->label_, w->label_, w->current_url(), w->post_, w->on_call_}, value, reply);
  return TRUE;
}

}  // namespace kv::platform
