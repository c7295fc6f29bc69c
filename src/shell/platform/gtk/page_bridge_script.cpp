/*
 * Makes the per-view secret and the bridge script that carries it; the script sends {token, name,
 * args} and reads each reply as JSON with ok and value fields.
 */
#include "shell/platform/gtk/page_bridge_script.h"

#include "store/clock.h"

namespace kv::platform {

// Each of the 24 random bytes becomes two hex digits, high half first, giving 48 characters; the
// byte 0xA7 gives "a7".
std::string new_view_token() {
  unsigned char bytes[24];
  random_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The token is pasted between single quotes unescaped, so it must hold no quote, backslash or line
// break, which hex text satisfies. Null or missing args are sent as {}.
std::string page_bridge_script(const std::string& token) {
  // The handler, the token and the helpers are captured before any script of
  // the page runs, so the page can neither read the token nor replace them.
  return R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.)JS" +
         std::string(kPageMessageHandler) + R"JS(;
  if (!handler || typeof handler.postMessage !== 'function') return;
  var post = handler.postMessage.bind(handler);
  var token = ')JS" +
         token + R"JS(';
  var parse = JSON.parse;
  var P = Promise;
  function invoke(name, args) {
    if (typeof name !== 'string') return P.reject('Nome de comando inválido');
    var payload = { token: token, name: name, args: (args === undefined || args === null) ? {} : args };
    var sent;
    try { sent = post(payload); } catch (e) { return P.reject(String(e)); }
    return P.resolve(sent).then(function (text) {
      var answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  }
  var core = Object.freeze({ invoke: invoke });
  var api = Object.freeze({ invoke: invoke, core: core });
  Object.defineProperty(window, '__KIVROTAN__', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
}

}  // namespace kv::platform
