// The script injected at document start into the top frame of every web
// view: it gives the page window.__KIVROTAN__.invoke(name, args), which
// sends the call with the view's secret token to the native side and answers
// with a promise that resolves with the JSON result or rejects with the
// error text.
#pragma once

#include <string>

namespace kv::platform {

inline constexpr const char* kPageMessageHandler = "kivrotan";

// A fresh random token for one view (hex text).
std::string new_view_token();

std::string page_bridge_script(const std::string& token);

}  // namespace kv::platform
