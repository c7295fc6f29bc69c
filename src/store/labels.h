// Portuguese labels of areas and payment methods, and the payment channel
// that a payment's notes reveal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// "Quadras", "Cozinha & Petiscos", else "Bar & Bebidas" (exact match).
std::string area_label(std::string_view area_code);

// Label of a stored method code (exact match); an unknown code as it is.
std::string payment_method_label(std::string_view method);

struct PaymentChannelInfo {
  std::string channel;                    // MANUAL, MP_CHECKOUT or MP_PIX_QR
  std::optional<std::string> payment_id;  // Mercado Pago payment id (digits)
};

// Notes mentioning "mercado pago" (any case) are a Mercado Pago payment:
// card methods give MP_CHECKOUT, others MP_PIX_QR, and the digits right
// after the first "#" following the phrase are the payment id.
PaymentChannelInfo payment_channel_of(std::string_view notes, std::string_view method);

}  // namespace kv
