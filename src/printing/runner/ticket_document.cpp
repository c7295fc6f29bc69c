/*
 * Renders a heading and a list of text lines into a PDF held in memory. Pango wraps each entry at
 * the usable page width, and Cairo's PDF surface draws the result line by line. The surface
 * streams its bytes through append_bytes into a string, so the bytes are complete only after the
 * surface is finished. Every entry goes through one shared layout whose font is switched per
 * entry, and a running y offset decides where pages break.
 */
#include "printing/runner/ticket_document.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "printing/print_protocol.h"

namespace kv::printing {

namespace {

// Hundredths of an inch, the unit of the ticket's spacing.
constexpr double hundredths(double n) { return n * 0.72; }

// The first entry of each page starts this far below the top of the printable area; y is reset to
// it on every new page.
constexpr double kTopOffset = hundredths(5);
constexpr double kLeftOffset = hundredths(6);
constexpr double kWidthReserve = hundredths(12);
// Taken off the printable height to give usable_height, the line below which an entry may not end.
constexpr double kHeightReserve = hundredths(10);
// Space added below each entry before the next one.
constexpr double kLineGap = hundredths(3);

// Cairo's write callback: the closure is the std::string given when the surface is created, and it
// always reports success.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Deleters that let unique_ptr release each Cairo and Pango object on every return path, the error
// returns included.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FontFree {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};
struct LayoutFree {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
struct IterFree {
  void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};

}  // namespace

Result<std::string> render_ticket_pdf(const PageGeometry& page, const std::string& heading,
                                      const std::vector<std::string>& lines) {
  const double area_width = page.width - page.margin_left - page.margin_right;
  const double area_height = page.height - page.margin_top - page.margin_bottom;
  const double usable_height = area_height - kHeightReserve;
  // Example: A4 with no margins gives 595.28 - 8.64 = 586.64 of width and 841.89 - 7.2 = 834.69 of
  // usable height, so the page is accepted.
  if (area_width - kWidthReserve <= 0 || usable_height <= 0) return Error(kNoPrintableAreaText);
  // Lines wrap at the usable width rounded to whole hundredths of an inch.
  const double usable_width = hundredths(std::round((area_width - kWidthReserve) / hundredths(1)));

  // Declared before the surface, so it outlives it; the surface appends into it until it is
  // finished.
  std::string pdf;
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_pdf_surface_create_for_stream(&append_bytes, &pdf, page.width, page.height));
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  std::unique_ptr<PangoFontDescription, FontFree> heading_font(pango_font_description_from_string("Sans Bold 12"));
  std::unique_ptr<PangoFontDescription, FontFree> text_font(pango_font_description_from_string("Sans 10"));
  // One layout made for this context is reused for every entry, so its metrics match the PDF
  // surface.
  std::unique_ptr<PangoLayout, LayoutFree> layout(pango_cairo_create_layout(cr.get()));
  // For A4 with no margins, 586.64 / 0.72 rounds to 815 hundredths, which is 586.8 points; Pango
  // works in PANGO_SCALE units per point, hence the scaling.
  pango_layout_set_width(layout.get(), static_cast<int>(usable_width * PANGO_SCALE));
  // Breaks at word boundaries and falls back to single characters when one word is wider than the
  // line.
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);

  // Index 0 is the heading, so the font switch below picks the bold font only for it; the pointers
  // refer to the caller's strings.
  std::vector<const std::string*> all{&heading};
  for (const auto& l : lines) all.push_back(&l);

  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  const double left = page.margin_left + kLeftOffset;
  // Measured from the top of the printable area; page.margin_top is added only when drawing.
  double y = kTopOffset;
  auto next_page = [&] {
    cairo_show_page(cr.get());
    y = kTopOffset;
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    pango_layout_set_font_description(layout.get(), i == 0 ? heading_font.get() : text_font.get());
    // A NUL would end the text where it stands: it prints as a space.
    std::string text = *all[i];
    std::replace(text.begin(), text.end(), '\0', ' ');
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    int w = 0, h = 0;
    pango_layout_get_size(layout.get(), &w, &h);
    const double height = static_cast<double>(h) / PANGO_SCALE;
    // The whole entry moves to a new page when it would end below usable_height, unless nothing
    // has been drawn on this page yet (y still at kTopOffset). Without that exception, an entry
    // taller than a page would produce blank pages forever.
    if (y > kTopOffset && y + height > usable_height) next_page();
    // Wrapped line by line: a line taller than the page goes on over the
    // next pages. `shown` is the part of it above the current page.
    double shown = 0;
    std::unique_ptr<PangoLayoutIter, IterFree> iter(pango_layout_get_iter(layout.get()));
    do {
      PangoRectangle logical;
      // Logical extents are relative to the top of the whole layout, in Pango units.
      pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
      const double top = static_cast<double>(logical.y) / PANGO_SCALE;
      const double bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
      // The first line on a page is always drawn, however tall.
      if (y + (top - shown) > kTopOffset && y + (bottom - shown) > usable_height) {
        // top - shown is where this wrapped line starts on the current page. After the break,
        // shown becomes its top, so the line is drawn at kTopOffset. For example, a line with top
        // 800 lands at y 3.6 instead of 803.6.
        next_page();
        shown = top;
      }
      // The baseline is also measured from the layout top, so subtracting shown moves lines that
      // went on to a later page up by the part already printed.
      const double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter.get())) / PANGO_SCALE;
      cairo_move_to(cr.get(), left + static_cast<double>(logical.x) / PANGO_SCALE,
                    page.margin_top + y + baseline - shown);
      pango_cairo_show_layout_line(cr.get(), pango_layout_iter_get_line_readonly(iter.get()));
    } while (pango_layout_iter_next_line(iter.get()));
    // Advances by the part of the entry that lies on the current page. An entry 30 points tall
    // with no break moves y from 3.6 to 3.6 + 30 + 2.16 = 35.76.
    y += height - shown + kLineGap;
  }
  cairo_show_page(cr.get());
  // The layout and the context are released before the surface is finished, so no drawing refers
  // to it afterwards.
  layout.reset();
  cr.reset();
  // Finishing writes the rest of the document through append_bytes; only then does the status
  // report the whole output.
  cairo_surface_finish(surface.get());
  if (auto st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS)
    return Error(std::string("Falha ao montar o documento: ") + cairo_status_to_string(st));
  // The surface is destroyed before pdf is returned, so nothing writes into the string after this
  // point.
  surface.reset();
  return pdf;
}

}  // namespace kv::printing
