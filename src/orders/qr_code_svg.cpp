/*
 * Encodes text as a QR code and draws it as SVG. qr_code_svg puts the text's bytes in byte mode at
 * error-correction level M. svg_of draws a white square and one path made of a unit square per
 * dark module, offset by a four-module quiet zone. get_qrcode serves the image for the url query
 * parameter and allows public caching for an hour.
 */
#include "orders/qr_code_svg.h"

#include <cstdint>
#include <vector>

#include <qrcodegen.hpp>

#include "shell/server/api_error.h"

namespace kv {

namespace {

constexpr int kQuietZone = 4;
constexpr int kMinImagePixels = 220;

std::string svg_of(const qrcodegen::QrCode& qr) {
  const int size = qr.getSize();
  const int side = size + 2 * kQuietZone;                                // modules, quiet zone included
  // This is a ceiling division, so the image is at least 220 px. Version 1 has 21 modules, giving
  // a side of 29, (220+28)/29 = 8 px per module and a 232 px image.
  const int module = (kMinImagePixels + side - 1) / side;                // pixels per module
  const std::string pixels = std::to_string(module * side);
  const std::string modules = std::to_string(side);

  std::string svg;
  // The reserve is only a capacity estimate; the string grows past it if needed.
  svg.reserve(static_cast<std::size_t>(size) * size * 4 + 400);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + pixels + "\" height=\"" + pixels +
         "\" viewBox=\"0 0 " + modules + " " + modules + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + modules + "\" height=\"" + modules + "\" fill=\"#FFFFFF\"/>";
  svg += "<path fill=\"#111111\" d=\"";
  bool first = true;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Each dark module adds "Mx,yh1v1h-1z", one unit square in viewBox units, shifted by the
      // quiet zone.
      if (!qr.getModule(x, y)) continue;
      if (!first) svg += ' ';
      first = false;
      svg += 'M';
      svg += std::to_string(x + kQuietZone);
      svg += ',';
      svg += std::to_string(y + kQuietZone);
      svg += "h1v1h-1z";
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace

std::optional<std::string> qr_code_svg(std::string_view text) {
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  try {
    // Byte mode over the text as it is, at level M exactly (no boosting).
    const auto qr = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)},
                                                      qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
                                                      qrcodegen::QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
    return svg_of(qr);
  } catch (const qrcodegen::data_too_long&) {
    return std::nullopt;
  }
}

HttpResponse get_qrcode(const ApiState&, const HttpRequest& request) {
  auto url = request.query_params.find("url");
  // A missing or empty url answers 400 before any encoding.
  if (url == request.query_params.end() || url->second.empty()) return api_error(400, "URL obrigatória.");
  auto svg = qr_code_svg(url->second);
  if (!svg) return api_error(400, "Não foi possível gerar o QR Code.");
  HttpResponse answer = HttpResponse::text(200, std::move(*svg), "image/svg+xml");
  answer.headers.emplace_back("Cache-Control", "public, max-age=3600");
  return answer;
}

}  // namespace kv
