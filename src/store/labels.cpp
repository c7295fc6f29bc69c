/*
 * Maps stored codes to Portuguese display labels, and reads a payment's channel from its notes
 * text.
 */
#include "store/labels.h"

#include "store/text_filters.h"
#include "store/unicode_text.h"
#include "store/vocabularies.h"

namespace kv {

std::string area_label(std::string_view area_code) {
  if (area_code == area::kQuadra) return "Quadras";
  if (area_code == area::kCozinha) return "Cozinha & Petiscos";
  return "Bar & Bebidas";
}

std::string payment_method_label(std::string_view method) {
  // Both Pix codes share one label. Any code not listed comes back as it came, and the match is
  // case-sensitive.
  if (method == "PIX" || method == "PIX_ONLINE") return "Pix";
  if (method == "DINHEIRO") return "Dinheiro";
  if (method == "DEBITO") return "Cartão Débito";
  if (method == "CREDITO") return "Cartão Crédito";
  if (method == "OUTRO") return "Outro";
  if (method == "PRESENCIAL") return "Presencial";
  if (method == "CARTAO_ONLINE") return "Cartão online";
  if (method == "TRANSFERENCIA") return "Transferência";
  return std::string(method);
}

PaymentChannelInfo payment_channel_of(std::string_view notes, std::string_view method) {
  // "#" and digits are unchanged by lower-casing, so searching the lowered
  // text finds the same id as the original would.
  std::string lowered = lower_text(notes);
  std::size_t phrase = lowered.find("mercado pago");
  if (phrase == std::string::npos) return {std::string(payment_channel::kManual), std::nullopt};

  // Unlike the label lookup, the method is trimmed and upper-cased first, so " debito" counts as a
  // card.
  std::string m = upper_text(trim_text(method));
  bool card = m == "DEBITO" || m == "CREDITO" || m == "CARTAO_ONLINE";
  PaymentChannelInfo info{
      std::string(card ? payment_channel::kMpCheckout : payment_channel::kMpPixQr), std::nullopt};

  // Only a "#" after the phrase counts. Notes "Mercado Pago #123, ref #9" with method PIX give
  // MP_PIX_QR and id "123". A "#" with no digits after it leaves the id unset.
  std::size_t hash = lowered.find('#', phrase);
  if (hash != std::string::npos) {
    std::string id = take_leading_digits(std::string_view(lowered).substr(hash + 1));
    if (!id.empty()) info.payment_id = std::move(id);
  }
  return info;
}

}  // namespace kv
