#include <gtest/gtest.h>


#include "printing/print_protocol.h"
#include "printing/runner/ticket_document.h"

namespace kv::printing {
namespace {

// Pages of a PDF written by cairo: its page objects.
int page_count(const std::string& pdf) {
  int pages = 0;
  const std::string mark = "/Type /Page";
  for (auto at = pdf.find(mark); at != std::string::npos; at = pdf.find(mark, at + 1))
    if (at + mark.size() < pdf.size() && pdf[at + mark.size()] != 's') ++pages;
  return pages;
}

TEST(TicketDocument, ShortTicketsFitOnePage) {
  auto pdf = render_ticket_pdf(PageGeometry{}, "BAR", {"Mesa 4", "2x Água", "Obs.: sem gelo"});
  ASSERT_TRUE(pdf.ok()) << pdf.error().message;
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  EXPECT_EQ(page_count(*pdf), 1);
}

TEST(TicketDocument, LinesThatDoNotFitStartTheNextPageAndATallLineStandsAlone) {
  PageGeometry small;
  small.width = 226.77;  // an 80 mm roll
  small.height = 100;
  std::vector<std::string> many(40, "1x Pastel de queijo");
  auto paged = render_ticket_pdf(small, "COZINHA", many);
  ASSERT_TRUE(paged.ok());
  EXPECT_GT(page_count(*paged), 3);

  // Wrapped to the page's width, this line is taller than a whole page: it
  // is drawn alone on the second page and the next line starts a third.
  std::string tall;
  for (int i = 0; i < 200; ++i) tall += "palavra ";
  auto alone = render_ticket_pdf(small, "BAR", {tall, "depois"});
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(page_count(*alone), 3);
}

TEST(TicketDocument, PaperWithoutPrintableAreaIsRefused) {
  for (PageGeometry page : {PageGeometry{8, 800, 0, 0, 0, 0}, PageGeometry{300, 6, 0, 0, 0, 0},
                            PageGeometry{300, 300, 150, 150, 0, 0}}) {
    auto pdf = render_ticket_pdf(page, "BAR", {"Mesa 1"});
    ASSERT_FALSE(pdf.ok());
    EXPECT_EQ(pdf.error().message, kNoPrintableAreaText);
  }
  // The reserve is 12 hundredths of an inch across and 10 down: a page a
  // little wider and taller than that still has room, however narrow.
  PageGeometry narrow{12.3 * 0.72, 10.5 * 0.72 + 40, 0, 0, 0, 0};
  auto pdf = render_ticket_pdf(narrow, "BAR", {"1"});
  EXPECT_TRUE(pdf.ok()) << pdf.error().message;
}

}  // namespace
}  // namespace kv::printing
