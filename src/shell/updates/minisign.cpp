/*
 * Reads minisign public keys and signature files and verifies data against them with libsodium's
 * Ed25519. Text is split into lines, base64 is decoded strictly, and fixed-size fields are copied
 * out. verify_minisign then checks the key id, the signature over the data or over its BLAKE2b
 * hash, and the global signature that binds the comment to it.
 */
#include "shell/updates/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

namespace kv {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

Error key_error(const std::string& why) { return Error("Chave pública de atualização inválida: " + why); }
Error sig_error(const std::string& why) { return Error("Assinatura da atualização inválida: " + why); }

bool sodium_ready() {
  // Initialised once per process. sodium_init returns 0 or 1 on success and a negative value on
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Decodes padded standard base64; nullopt unless the whole text is base64.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Room for any input: 56 characters give a 45-byte buffer, and a 42-byte key decodes into
  // exactly 42 of them.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // libsodium can stop at the first character it cannot decode. Requiring the end to reach the
  // text's end refuses such partial decodes.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The file's lines without their "\r"; blank lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // Exactly two lines: the comment line and the key.
  if (lines.size() != 2) return key_error("o arquivo deve ter duas linhas");
  if (!starts_with(lines[0], kUntrusted)) return key_error("falta o comentário da chave");
  auto raw = decode_base64(trim(lines[1]));
  if (!raw) return key_error("a linha da chave não é base64");
  // Two bytes of algorithm, eight of key id and 32 of Ed25519 key.
  if (raw->size() != 2 + 8 + 32) return key_error("tamanho da chave incorreto");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return key_error("algoritmo da chave não suportado");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// The setting holds the whole key file base64-encoded a second time, so it is decoded before the
// lines are parsed.
Result<MinisignPublicKey> parse_minisign_public_key_setting(std::string_view setting) {
  auto file = decode_base64(trim(setting));
  if (!file) return key_error("a configuração não é base64");
  return parse_minisign_public_key_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4) return sig_error("o arquivo de assinatura deve ter quatro linhas");
  if (!starts_with(lines[0], kUntrusted)) return sig_error("falta o comentário da assinatura");
  auto raw = decode_base64(trim(lines[1]));
  // Two bytes of algorithm, eight of key id and a 64-byte signature.
  if (!raw || raw->size() != 2 + 8 + 64) return sig_error("linha de assinatura malformada");
  MinisignSignature sig;
  // "ED" marks a signature over a BLAKE2b hash of the data, and "Ed" one over the data itself.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return sig_error("algoritmo de assinatura não suportado");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!starts_with(lines[2], kTrusted)) return sig_error("falta o comentário confiável");
  // Everything after the prefix, including any spaces, is the signed comment.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) return sig_error("assinatura global malformada");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                       const unsigned char* data, std::size_t size) {
  if (!sodium_ready()) return sig_error("biblioteca criptográfica indisponível");
  KV_ASSIGN(MinisignSignature sig, parse_minisign_signature(signature_text));
  // A different key id fails before any cryptography runs.
  if (sig.key_id != key.key_id) return sig_error("assinada por outra chave");

  int checked;
  if (sig.prehashed) {
    // crypto_generichash is BLAKE2b, and the 64-byte maximum length is the digest that prehashed
    // signatures sign.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
    checked = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data());
  }
  if (checked != 0) return sig_error("o arquivo não confere com a assinatura");

  // The global signature covers the data signature followed by the comment, so changing either
  // makes this check fail.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return sig_error("o comentário confiável não confere");
  return {};
}

}  // namespace kv
