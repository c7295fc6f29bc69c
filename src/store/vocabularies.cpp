/*
 * Folds a kitchen destination into one of three areas by comparing its trimmed, upper-cased text
 * with the known destination names.
 */
#include "store/vocabularies.h"

#include "store/unicode_text.h"

namespace kv {

std::string normalize_destination(std::string_view destination) {
  std::string upper = upper_text(trim_text(destination));
  if (upper == area::kQuadra) return std::string(area::kQuadra);
  if (upper == "COZINHA" || upper == "COZINHA_RETIRADA") return std::string(area::kCozinha);
  return std::string(area::kBar);
}

}  // namespace kv
