/*
 * Checks how free-form codes become display text: destinations fold into three areas, area and
 * payment method codes map to labels, and a payment's notes and method decide its channel and any
 * payment id.
 */
#include "store/labels.h"

#include <gtest/gtest.h>

#include "store/vocabularies.h"

namespace kv {
namespace {

TEST(NormalizeDestination, FoldsIntoThreeAreas) {
  struct Case {
    const char* destination;
    const char* area;
  };
  // Matching is case-insensitive after trimming. The underscore form COZINHA_RETIRADA counts as
  // kitchen, while the spaced form, BAR_PREPARO, BALCAO, RETIRADA, empty text and anything unknown
  // fall back to BAR.
  const Case cases[] = {
      {"QUADRA", "QUADRA"},
      {"quadra", "QUADRA"},
      {"COZINHA", "COZINHA"},
      {"  cozinha_retirada  ", "COZINHA"},
      {"\u00a0Cozinha\u2003", "COZINHA"},  // Unicode white space is trimmed too
      {"BAR", "BAR"},
      {"BAR_PREPARO", "BAR"},
      {"BALCAO", "BAR"},
      {"RETIRADA", "BAR"},
      {"", "BAR"},
      {"COZINHA RETIRADA", "BAR"},
      {"qualquer", "BAR"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_destination(c.destination), c.area) << c.destination;
}

// Unlike normalize_destination, area_label neither trims nor folds case: any text other than the
// three exact codes gets the bar label.
TEST(AreaLabel, ExactCodesOnly) {
  EXPECT_EQ(area_label("QUADRA"), "Quadras");
  EXPECT_EQ(area_label("COZINHA"), "Cozinha & Petiscos");
  EXPECT_EQ(area_label("BAR"), "Bar & Bebidas");
  EXPECT_EQ(area_label("quadra"), "Bar & Bebidas");
  EXPECT_EQ(area_label(" QUADRA"), "Bar & Bebidas");
  EXPECT_EQ(area_label(""), "Bar & Bebidas");
}

TEST(PaymentMethodLabel, TableAndUnknownCodes) {
  struct Case {
    const char* method;
    const char* label;
  };
  // Both pix codes share one label. An unknown code, lowercase or empty, comes back exactly as
  // given.
  const Case cases[] = {
      {"PIX", "Pix"},
      {"PIX_ONLINE", "Pix"},
      {"DINHEIRO", "Dinheiro"},
      {"DEBITO", "Cartão Débito"},
      {"CREDITO", "Cartão Crédito"},
      {"OUTRO", "Outro"},
      {"PRESENCIAL", "Presencial"},
      {"CARTAO_ONLINE", "Cartão online"},
      {"TRANSFERENCIA", "Transferência"},
      {"pix", "pix"},
      {"VALE", "VALE"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(payment_method_label(c.method), c.label) << c.method;
}

TEST(PaymentChannelOf, ChannelAndMercadoPagoId) {
  struct Case {
    const char* notes;
    const char* method;
    const char* channel;
    const char* id;  // nullptr: no id
  };
  // The provider name must appear as two words, in any case, or the channel is MANUAL. Pix methods
  // give the QR channel and card methods the checkout channel, after trimming and case folding.
  // The id is the run of digits right after a # that follows the name. A # placed before the name,
  // a # followed by a space and a # followed by letters give no id, and #77abc gives 77.
  const Case cases[] = {
      {"MERCADO PAGO #987", " credito ", "MP_CHECKOUT", "987"},
      {"Pago via Mercado Pago #123456 aprovado", "DEBITO", "MP_CHECKOUT", "123456"},
      {"Mercado Pago #42", "CARTAO_ONLINE", "MP_CHECKOUT", "42"},
      {"mercado pago", "PIX", "MP_PIX_QR", nullptr},
      {"Mercado Pago #77abc", "PIX_ONLINE", "MP_PIX_QR", "77"},
      {"Mercado Pago (pix) ref #9", "", "MP_PIX_QR", "9"},
      {"#55 mercado pago", "PIX", "MP_PIX_QR", nullptr},
      {"mercado pago #abc", "PIX", "MP_PIX_QR", nullptr},
      {"mercado pago # 123", "PIX", "MP_PIX_QR", nullptr},
      {"Ação — Mercado Pago #31", "PIX", "MP_PIX_QR", "31"},
      {"", "CREDITO", "MANUAL", nullptr},
      {"pago no caixa #12", "CREDITO", "MANUAL", nullptr},
      {"mercadopago #12", "CREDITO", "MANUAL", nullptr},
  };
  for (const auto& c : cases) {
    PaymentChannelInfo info = payment_channel_of(c.notes, c.method);
    EXPECT_EQ(info.channel, c.channel) << c.notes;
    if (c.id)
      EXPECT_EQ(info.payment_id, std::optional<std::string>(c.id)) << c.notes;
    else
      EXPECT_FALSE(info.payment_id.has_value()) << c.notes;
  }
}

}  // namespace
}  // namespace kv
