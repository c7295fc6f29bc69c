#include "shell/platform/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/platform/gtk/gtk_web_window.h"

namespace kv::platform {

namespace {

void log_warning(const std::string& what, const std::string& detail) {
  std::cerr << "kivrotan: " << what << ": " << detail << std::endl;
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Opens a URI with the user's default handler for it (GIO looks the handler
// up and starts it with the URI as one argument; no shell is involved).
Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "falha desconhecida";
    if (error) g_error_free(error);
    return Error("Não foi possível abrir " + uri + ": " + text);
  }
  return {};
}

// The tray image: the file's full path, or a generic icon of the theme.
std::string tray_icon_name(const std::filesystem::path& icon) {
  if (icon.empty()) return "application-x-executable";
  std::error_code ec;
  auto full = std::filesystem::absolute(icon, ec);
  return ec ? std::string("application-x-executable") : full.string();
}

class GtkPlatform final : public Platform {
 public:
  GtkPlatform() : main_thread_(std::this_thread::get_id()) {
    notify_ready_ = notify_init("Kivrotan");
    // A session's logout (SIGTERM) and Ctrl+C (SIGINT) end the main loop as
    // the tray's "quit" does, so the program stops the same clean way. GLib's
    // own handler only wakes the main loop, which then runs the callback; a
    // signal that comes before the loop runs is answered once it starts.
    for (int sig : {SIGTERM, SIGINT})
      exit_signal_sources_.push_back(g_unix_signal_add(sig, quit_on_exit_signal, this));
  }

  ~GtkPlatform() override {
    for (guint source : exit_signal_sources_) g_source_remove(source);
    windows_.clear();
    if (notify_ready_) notify_uninit();
  }

  bool has_desktop() const override { return true; }

  void post(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), free_posted);
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Result<Window*> create_window(const WindowSpec& desc) override {
    if (windows_.count(desc.label)) return Error("Janela já existe: " + desc.label);
    auto window = std::make_unique<GtkWebWindow>(
        desc, [this](std::function<void()> task) { post(std::move(task)); },
        [this](PageCall call) {
          if (handler_)
            handler_(std::move(call));
          else
            call.reply(false, "\"Chamada recusada.\"");
        },
        [](const std::string& url) {
          if (auto st = launch_default(url); !st) log_warning("link não aberto", st.error().message);
        });
    Window* raw = window.get();
    windows_[desc.label] = std::move(window);
    return raw;
  }

  Window* window(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  Status create_tray(const TraySpec& desc) override {
    // The program's own image, named by its full path, when there is one;
    // else a generic one of the icon theme. StatusNotifier hosts and the
    // indicator's own fallback (a GtkStatusIcon, when no host is running)
    // both show an image named by a full path from its file.
    //
    // The indicator is never given an icon theme path: in its fallback,
    // libayatana-appindicator 0.5.92 looks that path up in GTK's icon search
    // path with a loop that goes on reading past the end of the list for as
    // long as it finds null entries; where the memory after the list is
    // zero up to an unmapped page (the usual case under AddressSanitizer)
    // the program dies from the main loop.
    const std::string icon_name = tray_icon_name(desc.icon);
    AppIndicator* indicator =
        app_indicator_new("kivrotan", icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return Error("Não foi possível criar o ícone da bandeja");
    app_indicator_set_title(indicator, desc.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return Error("Não foi possível criar o menu da bandeja");
    tray_on_item_ = desc.on_item;
    for (const auto& item : desc.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      if (!entry) return Error("Não foi possível criar o item de menu " + item.id);
      auto* id = new std::string(item.id);
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* self = static_cast<GtkPlatform*>(g_object_get_data(G_OBJECT(data), "kv-platform"));
            auto* item_id = static_cast<std::string*>(g_object_get_data(G_OBJECT(data), "kv-id"));
            if (self && item_id && self->tray_on_item_) self->tray_on_item_(*item_id);
          }),
          entry, nullptr, GConnectFlags(0));
      g_object_set_data(G_OBJECT(entry), "kv-platform", this);
      g_object_set_data_full(G_OBJECT(entry), "kv-id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      if (item.id == desc.secondary_item) secondary_ = entry;
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (secondary_) app_indicator_set_secondary_activate_target(indicator, secondary_);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
    return {};
  }

  Status notify(const std::string& title, const std::string& body) override {
    post([this, title, body] {
      if (!notify_ready_) notify_ready_ = notify_init("Kivrotan");
      if (!notify_ready_) {
        log_warning("notificação não exibida", "serviço de notificações indisponível");
        return;
      }
      NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
      GError* error = nullptr;
      if (!notify_notification_show(n, &error)) {
        log_warning("notificação não exibida", error ? error->message : "falha desconhecida");
        if (error) g_error_free(error);
      }
      g_object_unref(n);
    });
    return {};
  }

  Status open_uri(const std::string& uri) override { return launch_default(uri); }

  Status open_folder(const std::filesystem::path& folder) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
      std::string text = error ? error->message : "caminho inválido";
      if (error) g_error_free(error);
      return Error("Não foi possível abrir a pasta: " + text);
    }
    std::string text(uri);
    g_free(uri);
    return launch_default(text);
  }

  void set_page_call_handler(std::function<void(PageCall)> handler) override { handler_ = std::move(handler); }

  int run() override {
    if (!quitting_.load()) gtk_main();
    return exit_code_.load();
  }

  void quit(int code) override {
    if (quitting_.exchange(true)) return;
    exit_code_ = code;
    post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

 private:
  static gboolean quit_on_exit_signal(gpointer self) {
    static_cast<GtkPlatform*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  std::thread::id main_thread_;
  std::vector<guint> exit_signal_sources_;
  bool notify_ready_ = false;
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows_;
  std::function<void(PageCall)> handler_;
  std::function<void(const std::string&)> tray_on_item_;
  GtkWidget* secondary_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::atomic<bool> quitting_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace

std::unique_ptr<Platform> make_gtk_platform() {
  const char* x11 = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return nullptr;
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkPlatform>();
}

}  // namespace kv::platform
