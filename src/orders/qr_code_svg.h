// QR-code images: GET /api/qrcode?url=... draws any text as an SVG QR code
// the page can show as it is (table QR codes, Pix copy-and-paste texts).
//
// The text's bytes are encoded at error correction level M with a quiet zone
// of 4 modules; each module is the smallest whole number of pixels that makes
// the image at least 220 pixels wide. Dark modules are "#111111" on "#FFFFFF".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/server/http_types.h"
#include "shell/server/api_state.h"

namespace kv {

HttpResponse get_qrcode(const ApiState& state, const HttpRequest& request);

// The SVG document of the text, or none when the text is too long for any
// QR version at level M.
std::optional<std::string> qr_code_svg(std::string_view text);

}  // namespace kv
