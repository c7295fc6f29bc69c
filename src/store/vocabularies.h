// The status vocabularies stored as upper-case Portuguese text, and the
// folding of a kitchen destination into one of the three areas (BAR,
// COZINHA, QUADRA) used for grouping and reports.
#pragma once

#include <string>
#include <string_view>

namespace kv {

namespace order_status {
inline constexpr std::string_view kAberta = "ABERTA";
inline constexpr std::string_view kFechada = "FECHADA";
inline constexpr std::string_view kCancelada = "CANCELADA";
}  // namespace order_status

namespace kitchen_status {
inline constexpr std::string_view kPendente = "PENDENTE";
inline constexpr std::string_view kAguardandoAprovacao = "AGUARDANDO_APROVACAO";
inline constexpr std::string_view kPreparando = "PREPARANDO";
inline constexpr std::string_view kPronto = "PRONTO";
inline constexpr std::string_view kEntregue = "ENTREGUE";
inline constexpr std::string_view kCancelado = "CANCELADO";
}  // namespace kitchen_status

namespace area {
inline constexpr std::string_view kBar = "BAR";
inline constexpr std::string_view kCozinha = "COZINHA";
inline constexpr std::string_view kQuadra = "QUADRA";
}  // namespace area

namespace payment_channel {
inline constexpr std::string_view kManual = "MANUAL";
inline constexpr std::string_view kMpCheckout = "MP_CHECKOUT";
inline constexpr std::string_view kMpPixQr = "MP_PIX_QR";
}  // namespace payment_channel

// Trims, upper-cases, then: QUADRA -> QUADRA; COZINHA and COZINHA_RETIRADA
// -> COZINHA; anything else (BAR_PREPARO, BALCAO, unknown, empty) -> BAR.
std::string normalize_destination(std::string_view destination);

}  // namespace kv
