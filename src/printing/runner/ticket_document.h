// The ticket as a PDF document: the station's name as a bold heading, then
// the lines, each wrapped to the page's usable width (a NUL in a line prints
// as a space). A line that does not fit below the lines already on a page
// starts the next page; a line taller than a whole page goes on over the
// next pages. The first wrapped line of a page is always drawn, however
// tall, so the layout always advances.
#pragma once

#include <string>
#include <vector>

#include "store/result.h"

namespace kv::printing {

// Page measures in points (1/72 inch).
struct PageGeometry {
  double width = 595.28;   // A4 when the printer names no default paper
  double height = 841.89;
  double margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;  // unprintable edges
};

// The PDF bytes, or the failure text (a page without printable area:
// "Papel configurado sem area de impressao.").
Result<std::string> render_ticket_pdf(const PageGeometry& page, const std::string& heading,
                                      const std::vector<std::string>& lines);

}  // namespace kv::printing
