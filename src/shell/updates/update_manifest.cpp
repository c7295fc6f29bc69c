/*
 * Parses the update endpoint's JSON manifest into an UpdateOffer. When a platforms object exists,
 * url and signature come from this build's platform entry; otherwise they come from the top level.
 * The signature value is turned into signature-file text before it is stored.
 */
#include "shell/updates/update_manifest.h"

#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "store/bounded_json.h"

namespace kv {
namespace {

Error manifest_error(const std::string& why) { return Error("Manifesto de atualização inválido: " + why); }

std::optional<std::string> text_member(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The signature file's text from the manifest's value.
std::optional<std::string> signature_text(const std::string& value) {
  // A value that already starts like a signature file is taken as it is.
  if (value.rfind("untrusted comment:", 0) == 0) return value;
  // libsodium must be initialised before its base64 decoder is used.
  if (sodium_init() < 0) return std::nullopt;
  // This leaves room for the decoded bytes plus slack: 88 characters give 66 + 3 = 69 bytes.
  std::vector<unsigned char> out(value.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Spaces, tabs and line breaks are skipped. The whole value must be consumed and yield at least
  // one byte, so trailing garbage or an empty decode is refused.
  if (sodium_base642bin(out.data(), out.size(), value.data(), value.size(), " \r\n\t", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != value.data() + value.size() || len == 0)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

}  // namespace

std::string update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Result<UpdateOffer> parse_update_manifest(std::string_view body, const std::string& platform) {
  auto doc = parse_bounded_json(body);
  if (doc.is_discarded() || !doc.is_object()) return manifest_error("não é um objeto JSON");

  UpdateOffer offer;
  auto version = text_member(doc, "version");
  if (!version || version->empty()) return manifest_error("falta a versão");
  offer.version = *version;
  offer.notes = text_member(doc, "notes").value_or("");

  const nlohmann::json* source = &doc;
  // When platforms is present there is no fallback to the top-level url, even if this platform has
  // no entry.
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return manifest_error("\"platforms\" não é um objeto");
    auto entry = platforms->find(platform);
    if (entry == platforms->end() || !entry->is_object())
      return manifest_error("nenhum pacote para " + platform);
    source = &*entry;
  }
  auto url = text_member(*source, "url");
  if (!url || !(url->rfind("https://", 0) == 0 || url->rfind("http://", 0) == 0))
    return manifest_error("endereço do pacote ausente ou não http(s)");
  offer.url = *url;
  auto signature = text_member(*source, "signature");
  if (!signature) return manifest_error("falta a assinatura");
  auto text = signature_text(*signature);
  if (!text) return manifest_error("assinatura não está em base64");
  offer.signature = std::move(*text);
  return offer;
}

}  // namespace kv
