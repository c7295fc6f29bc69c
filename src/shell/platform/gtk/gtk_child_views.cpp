/*
 * Builds one WebKit view per ChildViewSpec and lays it over the window's page inside a GtkOverlay,
 * positioned by margins and a size request. Each view owns its data manager, web context, content
 * manager and widget, and connects its signals with itself as data. GtkChildViews keeps these
 * views in a map keyed by label. Operations on a label that is not in the map do nothing. Closing
 * a label erases its entry, and the destructor then unhooks the signals and tears the view down.
 */
#include "shell/platform/gtk/gtk_child_views.h"

#include <cmath>
#include <iostream>
#include <system_error>

#include "shell/platform/gtk/page_bridge_script.h"
#include "shell/platform/gtk/page_messages.h"

namespace kv::platform {

namespace {

// std::lround rounds halves away from zero, so 10.5 gives 11 and 10.4 gives 10.
int logical(double v) { return static_cast<int>(std::lround(v)); }

// An unparsable URL, or one without a host, gives the empty string.
std::string host_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "";
  const char* host = g_uri_get_host(uri);
  std::string out = host ? host : "";
  g_uri_unref(uri);
  return out;
}

// The script goes into the top frame only, at document start. The content manager holds its own
// reference, so the local one is dropped right after adding.
void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

class GtkChildView {
 public:
  GtkChildView(const ChildViewSpec& view, GtkOverlay* overlay, std::string window_label,
               std::function<void(std::function<void()>)> post, std::function<void(PageCall)> on_call)
      : spec_(view),
        overlay_(overlay),
        window_label_(std::move(window_label)),
        token_(new_view_token()),
        post_(std::move(post)),
        on_call_(std::move(on_call)) {
    // A failure to make the folder is not reported here; the data manager is still given its paths
    // below it.
    std::error_code ec;
    std::filesystem::create_directories(view.data_dir, ec);
    const std::string data = (view.data_dir / "data").string();
    const std::string cache = (view.data_dir / "cache").string();
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                    cache.c_str(), nullptr);
    // Cookies live in an SQLite file in the view's own folder, so they stay there after the view
    // is closed.
    const std::string cookies = (view.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager_),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    // The extra certificate is accepted only for the start URL's host. When it cannot be read, the
    // error is printed and the view goes on without it.
    if (!view.trusted_certificate.empty()) {
      GError* error = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_file(view.trusted_certificate.c_str(), &error);
      if (cert) {
        webkit_web_context_allow_tls_certificate_for_host(context_, cert, host_of(view.start_url).c_str());
        g_object_unref(cert);
      } else {
        std::cerr << "kivrotan: certificado de teste não lido: " << (error ? error->message : "?") << std::endl;
        if (error) g_error_free(error);
      }
    }

    content_ = webkit_user_content_manager_new();
    // The bridge, which carries this view's token, is added before the spec's own init_script.
    add_user_script(content_, page_bridge_script(token_));
    if (!view.init_script.empty()) add_user_script(content_, view.init_script);
    // The detailed signal name matches only messages sent to kPageMessageHandler; on_message
    // receives them with this view as data.
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kPageMessageHandler).c_str(),
                     G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kPageMessageHandler, nullptr);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    // ref_sink turns the floating reference into one this object owns. The view therefore survives
    // being removed from the overlay, and the destructor's unref balances it.
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!view.user_agent.empty()) webkit_settings_set_user_agent(settings, view.user_agent.c_str());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);

    GtkWidget* widget = GTK_WIDGET(view_);
    // With START alignment, the margins act as x and y from the overlay's top-left corner and the
    // size request becomes the size.
    gtk_widget_set_halign(widget, GTK_ALIGN_START);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    place(view.bounds);
    gtk_overlay_add_overlay(overlay_, widget);
    gtk_widget_show(widget);
    // Loading comes last, after every signal is connected, so the first response already passes
    // through on_decide_policy.
    webkit_web_view_load_uri(view_, view.start_url.c_str());
  }

  ~GtkChildView() {
    // Handlers are disconnected first so that no signal raised during teardown reaches this object
    // while it is being destroyed.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    GtkWidget* widget = GTK_WIDGET(view_);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    gtk_widget_destroy(widget);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
    g_object_unref(data_manager_);
  }

  void place(ViewBounds b) {
    GtkWidget* widget = GTK_WIDGET(view_);
    gtk_widget_set_margin_start(widget, logical(b.x));
    gtk_widget_set_margin_top(widget, logical(b.y));
    // Sizes are clamped to at least 1. For example, a width of 0.4 rounds to 0 and becomes 1.
    gtk_widget_set_size_request(widget, std::max(1, logical(b.width)), std::max(1, logical(b.height)));
  }

  void set_visible(bool visible) { gtk_widget_set_visible(GTK_WIDGET(view_), visible); }

  void eval(const std::string& script) {
    // The script's result and any error are dropped: there is no cancellable and no callback.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  std::string current_url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* v = static_cast<GtkChildView*>(self);
    // The message is handed to receive_page_message together with this view's token, the window
    // label, the view label and the current URL. Returning TRUE tells WebKit the reply is handled.
    receive_page_message({v->token_, v->window_label_, v->spec_.label, v->current_url(), v->post_, v->on_call_},
                         value, reply);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* v = static_cast<GtkChildView*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The view opens no window of any kind; the address is dropped.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Only the main frame's main resource is filtered; subresources and subframes pass. A null
      // URI is checked as the empty string, and with no filter every response is used.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (v->spec_.navigation_allowed && !v->spec_.navigation_allowed(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // Returning nullptr refuses the new web view, so no popup is created.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Only a process ended through the API is left as it is; a crash or any other ending reloads
    // the page.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  }

  ChildViewSpec spec_;
  GtkOverlay* overlay_;
  std::string window_label_;
  std::string token_;
  std::function<void(std::function<void()>)> post_;
  std::function<void(PageCall)> on_call_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

GtkChildViews::GtkChildViews(GtkOverlay* overlay, std::string window_label,
                             std::function<void(std::function<void()>)> post, std::function<void(PageCall)> on_call)
    : overlay_(overlay), window_label_(std::move(window_label)), post_(std::move(post)), on_call_(std::move(on_call)) {}

// Defined here, where GtkChildView is complete, because std::unique_ptr needs the full type to
// delete it.
GtkChildViews::~GtkChildViews() = default;

Status GtkChildViews::add(const ChildViewSpec& view) {
  // A duplicate label is refused and the existing view is left untouched.
  if (views_.count(view.label)) return Error("Já existe uma página com o rótulo " + view.label);
  views_[view.label] = std::make_unique<GtkChildView>(view, overlay_, window_label_, post_, on_call_);
  return {};
}

void GtkChildViews::set_bounds(const std::string& label, ViewBounds bounds) {
  // A label that is not in the map is ignored, as it is in set_visible and eval.
  if (auto it = views_.find(label); it != views_.end()) it->second->place(bounds);
}

void GtkChildViews::set_visible(const std::string& label, bool visible) {
  if (auto it = views_.find(label); it != views_.end()) it->second->set_visible(visible);
}

// Erasing destroys the view through its destructor; erasing an unknown label does nothing.
void GtkChildViews::close(const std::string& label) { views_.erase(label); }

void GtkChildViews::eval(const std::string& label, const std::string& script) {
  if (auto it = views_.find(label); it != views_.end()) it->second->eval(script);
}

}  // namespace kv::platform
