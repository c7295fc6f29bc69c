/*
 * Builds the script injected into each store view from four pieces embedded in the program at
 * build time. The pieces are joined in the order prelude, kit, tail, bridge. The marker strings in
 * the prelude and the bridge are replaced by JSON-quoted settings values, and the kit, tail and
 * bridge are separated by newlines.
 */
#include "whatsapp_web/page_script.h"

#include <nlohmann/json.hpp>

// The four pieces are built in as they are in their files (the paths come
// from the build; see page/page_kit.cmake).
#define KV_INCBIN(name, file)                                   \
  __asm__(".section .rodata\n"                                  \
          ".global kv_" #name "_begin\n"                        \
          ".balign 16\n"                                        \
          "kv_" #name "_begin:\n"                               \
          ".incbin \"" file "\"\n"                              \
          ".global kv_" #name "_end\n"                          \
          "kv_" #name "_end:\n"                                 \
          ".byte 0\n"                                           \
          ".previous\n");                                       \
  extern "C" const char kv_##name##_begin[];                    \
  extern "C" const char kv_##name##_end[];

// Each use defines kv_<name>_begin and kv_<name>_end around the file's bytes. A zero byte follows
// the end symbol, so the data is NUL-terminated without that byte counting toward the piece's
// length.
KV_INCBIN(wa_prelude, KV_WA_PRELUDE_FILE)
KV_INCBIN(wa_kit, KV_WA_KIT_FILE)
KV_INCBIN(wa_tail, KV_WA_TAIL_FILE)
KV_INCBIN(wa_bridge, KV_WA_BRIDGE_FILE)

namespace kv {

namespace {

std::string_view piece(const char* begin, const char* end) {
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

void replace_marker(std::string& text, std::string_view marker, const std::string& value) {
  // The marker includes its own quotes, so the whole quoted marker is replaced by a JSON string
  // literal with non-ASCII characters escaped; for example, a value a"b becomes "a\"b".
  const std::string quoted = nlohmann::json(value).dump(-1, ' ', true);
  // The search resumes after the inserted text, so a value that itself contains the marker is not
  // expanded again.
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + quoted.size()))
    text.replace(at, marker.size(), quoted);
}

std::string with_markers(std::string_view source, const WhatsAppSettings& settings) {
  std::string text(source);
  replace_marker(text, "\"@WHATSAPP_HOST@\"", whatsapp_web_host(settings));
  replace_marker(text, "\"@MENU_URL@\"", settings.public_menu_origin);
  return text;
}

}  // namespace

WhatsAppPagePieces built_in_page_pieces() {
  return {piece(kv_wa_prelude_begin, kv_wa_prelude_end), piece(kv_wa_kit_begin, kv_wa_kit_end),
          piece(kv_wa_tail_begin, kv_wa_tail_end), piece(kv_wa_bridge_begin, kv_wa_bridge_end)};
}

std::string assemble_whatsapp_init_script(const WhatsAppPagePieces& pieces, const WhatsAppSettings& settings) {
  std::string script = with_markers(pieces.prelude, settings);
  script.reserve(script.size() + pieces.kit.size() + pieces.tail.size() + pieces.bridge.size() + 2);
  script += pieces.kit;
  // The kit may end in a line comment.
  script += '\n';
  script += pieces.tail;
  script += '\n';
  script += with_markers(pieces.bridge, settings);
  return script;
}

std::string build_whatsapp_init_script(const WhatsAppSettings& settings) {
  return assemble_whatsapp_init_script(built_in_page_pieces(), settings);
}

}  // namespace kv
