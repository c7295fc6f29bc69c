// Receiving the page bridge's messages in a WebKit view: a message that
// carries the view's own token becomes a PageCall for the handler; anything
// else is refused and runs nothing. The call's reply may come from any
// thread; it is handed to WebKit on the main thread, and a call never
// answered rejects the page's promise instead of leaving it pending.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/platform/platform.h"

namespace kv::platform {

struct PageMessageTarget {
  std::string token;         // the view's secret
  std::string window_label;  // the window that holds the view
  std::string view_label;    // the view itself
  std::string url;           // the view's current top-level URL
  std::function<void(std::function<void()>)> post;
  std::function<void(PageCall)> on_call;
};

// Main thread, from the view's "script-message-with-reply-received" signal.
void receive_page_message(const PageMessageTarget& target, JSCValue* value, WebKitScriptMessageReply* reply);

}  // namespace kv::platform
