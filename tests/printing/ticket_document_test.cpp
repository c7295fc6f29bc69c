#include <gtest/gtest.h>

#include <fstream>

#include "printing/print_protocol.h"
#include "printing/runner/ticket_document.h"
#include "private_cups.h"
#include "store/temp_dir.h"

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

// The document's text as pdftotext reads it.
std::string document_text(const std::string& pdf) {
  kv::testing::TempDir dir;
  std::ofstream(dir / "ticket.pdf", std::ios::binary) << pdf;
  return testing::pdf_text(dir / "ticket.pdf");
}

TEST(TicketDocument, LinesThatDoNotFitStartTheNextPage) {
  PageGeometry small;
  small.width = 226.77;  // an 80 mm roll
  small.height = 100;
  std::vector<std::string> many(40, "1x Pastel de queijo");
  auto paged = render_ticket_pdf(small, "COZINHA", many);
  ASSERT_TRUE(paged.ok());
  EXPECT_GT(page_count(*paged), 3);
}

// A line that, wrapped to the page's width, is taller than a whole page goes
// on over as many pages as it needs: every word of it is printed.
TEST(TicketDocument, ALineTallerThanAPageContinuesOnTheNextPages) {
  std::string tall;
  std::vector<std::string> words;
  for (int i = 1; i <= 400; ++i) {
    words.push_back("ingrediente" + std::to_string(1000 + i) + "extra");
    tall += (i > 1 ? " " : "") + words.back();
  }
  ASSERT_GT(tall.size(), 8000u);
  PageGeometry roll;
  roll.width = 226.77;  // an 80 mm roll
  roll.height = 100;
  for (const PageGeometry& page : {roll, PageGeometry{}}) {
    auto pdf = render_ticket_pdf(page, "BAR", {"Mesa 2", tall, "depois"});
    ASSERT_TRUE(pdf.ok()) << pdf.error().message;
    const std::string text = document_text(*pdf);
    std::size_t at = text.find("Mesa 2");
    ASSERT_NE(at, std::string::npos) << text;
    for (const auto& word : words) {
      auto found = text.find(word, at);
      ASSERT_NE(found, std::string::npos) << word << " missing, page " << page.width << " x " << page.height;
      at = found;
    }
    EXPECT_NE(text.find("depois", at), std::string::npos) << "the next line follows the long one";
  }
  // On the roll the line needs many pages.
  EXPECT_GT(page_count(*render_ticket_pdf(roll, "BAR", {tall})), 10);
}

// A NUL inside a line is printed as a space; the rest of the line is kept.
TEST(TicketDocument, ANulInALinePrintsAsASpace) {
  auto pdf = render_ticket_pdf(PageGeometry{}, "BAR", {std::string("2x Suco\0de laranja", 18), "Mesa 9"});
  ASSERT_TRUE(pdf.ok()) << pdf.error().message;
  const std::string text = document_text(*pdf);
  EXPECT_NE(text.find("2x Suco de laranja"), std::string::npos) << text;
  EXPECT_NE(text.find("Mesa 9"), std::string::npos) << text;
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
