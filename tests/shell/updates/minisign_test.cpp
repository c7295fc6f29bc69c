/*
 * Checks parsing and verification of minisign signatures and public key settings against key pairs
 * and signatures that MinisignTool makes at test time. When the program is absent, the tests are
 * skipped. Both signature forms are exercised: the prehashed one and the legacy one. Variants are
 * built by editing one line of a signature file (line_of, with_line) and often by decoding it,
 * changing bytes and re-encoding it. The cases cover content changes, wrong key ids, a tampered
 * trusted comment or global signature, malformed files and malformed key settings. Each failure is
 * checked by its exact message or its common prefix.
 */
#include <gtest/gtest.h>

#include "shell/updates/minisign.h"
#include "shell/updates/minisign_tool.h"

namespace kv {
namespace {

using test::base64;
using test::MinisignTool;
using test::unbase64;

Status verify(const MinisignPublicKey& key, const std::string& sig, const std::string& data) {
  // The size is passed explicitly, so data with embedded NUL bytes is verified in full.
  return verify_minisign(key, sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// Line `index` of a signature file replaced by `line`.
std::string with_line(const std::string& sig, std::size_t index, const std::string& line) {
  // at() throws if `index` is past the last line. The result always ends with "\n" and keeps any
  // carriage return inside the other lines.
  std::vector<std::string> lines;
  std::stringstream ss(sig);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Zero-based: the tests use 0 for the untrusted comment, 1 for the signature line, 2 for the
// trusted comment and 3 for the global signature.
std::string line_of(const std::string& sig, std::size_t index) {
  std::stringstream ss(sig);
  std::string l;
  for (std::size_t i = 0; i <= index; ++i) std::getline(ss, l);
  return l;
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well; the key is parsed from the setting form,
    // which is how the program receives it.
    if (!MinisignTool::available()) GTEST_SKIP() << "minisign is not installed";
    tool = std::make_unique<MinisignTool>();
    auto parsed = parse_minisign_public_key_setting(tool->pubkey_setting());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    key = *parsed;
  }
  std::unique_ptr<MinisignTool> tool;
  MinisignPublicKey key;
  // The explicit length makes the string keep the embedded NUL and the bytes after it, which the
  // C-string constructor would drop.
  const std::string content = std::string("pacote de atualização\0com bytes", 31) + std::string(5000, 'x');
};

TEST_F(MinisignTest, KeySettingIsTheBase64OfTheWholeKeyFile) {
  EXPECT_EQ(tool->pubkey_setting().size(), 152u);
  auto from_file = parse_minisign_public_key_file(tool->public_key_file());
  ASSERT_TRUE(from_file.ok());
  // The setting form and the raw key file yield the same key and key id.
  EXPECT_EQ(from_file->key, key.key);
  EXPECT_EQ(from_file->key_id, key.key_id);
}

TEST_F(MinisignTest, GoodSignaturesAreAcceptedInBothForms) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    auto sig = tool->sign(content, legacy);
    auto parsed = parse_minisign_signature(sig);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The legacy "Ed" form parses with prehashed false, and the default form with prehashed true.
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "kivrotan 2.6.14");
    auto ok = verify(key, sig, content);
    EXPECT_TRUE(ok.ok()) << ok.error().message;
  }
}

TEST_F(MinisignTest, FlippedBytesAreRefusedInBothForms) {
  for (bool legacy : {false, true}) {
    auto sig = tool->sign(content, legacy);
    // The first, middle and last bytes are each flipped by one bit; every change must fail as a
    // content mismatch.
    for (std::size_t at : {std::size_t(0), content.size() / 2, content.size() - 1}) {
      SCOPED_TRACE(std::string(legacy ? "legacy" : "prehashed") + " byte " + std::to_string(at));
      std::string changed = content;
      changed[at] ^= 0x01;
      auto r = verify(key, sig, changed);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "Assinatura da atualização inválida: o arquivo não confere com a assinatura");
    }
    // An appended byte or a dropped leading byte is refused as well, so the length is covered too.
    EXPECT_FALSE(verify(key, sig, content + "x").ok());
    EXPECT_FALSE(verify(key, sig, content.substr(1)).ok());
  }
}

TEST_F(MinisignTest, SignatureOfAnotherKeyIsRefusedByItsKeyId) {
  MinisignTool other;
  // A fresh MinisignTool makes its own key pair, so its signature carries a different key id and
  // is refused before any content check.
  auto sig = other.sign(content, false);
  auto r = verify(key, sig, content);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Assinatura da atualização inválida: assinada por outra chave");

  // The same signature carrying our key id still fails: the key does not match.
  auto raw = unbase64(line_of(sig, 1));
  auto ours = unbase64(line_of(tool->public_key_file(), 1));
  // Bytes 2 to 9 of the decoded signature line and of the decoded key line hold the key id;
  // copying ours in makes the id match while the signature bytes stay the other key's.
  raw.replace(2, 8, ours.substr(2, 8));
  auto relabelled = with_line(sig, 1, base64(raw));
  r = verify(key, relabelled, content);
  ASSERT_FALSE(r.ok());
  // With the id matching, verification reaches the signature check and fails as a content
  // mismatch.
  EXPECT_EQ(r.error().message, "Assinatura da atualização inválida: o arquivo não confere com a assinatura");
}

TEST_F(MinisignTest, TamperedTrustedCommentFailsTheGlobalSignature) {
  for (bool legacy : {false, true}) {
    auto sig = tool->sign(content, legacy, "timestamp:1 file:kivrotan-2.6.14.tar.gz");
    // Only the trusted comment line changes; the content and the file signature still match, so
    // the global signature is what catches it.
    auto tampered = with_line(sig, 2, "trusted comment: timestamp:1 file:kivrotan-9.9.9.tar.gz");
    auto r = verify(key, tampered, content);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Assinatura da atualização inválida: o comentário confiável não confere");

    // A flipped bit of the global signature itself is refused as well.
    auto global = unbase64(line_of(sig, 3));
    // Flips one bit of byte 10 in the decoded global signature; the trusted comment is untouched.
    global[10] ^= 0x40;
    EXPECT_FALSE(verify(key, with_line(sig, 3, base64(global)), content).ok());
  }
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefused) {
  auto sig = tool->sign(content, false);
  auto raw = unbase64(line_of(sig, 1));
  std::string other_alg = raw;
  // Byte 1 of the decoded signature line selects the form, so any other letter there is an
  // algorithm the parser does not know.
  other_alg[1] = 'X';
  struct Case {
    const char* name;
    std::string text;
  };
  // Each case breaks one rule: exactly four lines, the untrusted comment prefix, base64 and length
  // of the signature line, a known algorithm, the trusted comment prefix, and base64 and length of
  // the global signature.
  std::vector<Case> cases = {
      {"empty", ""},
      {"only two lines", line_of(sig, 0) + "\n" + line_of(sig, 1) + "\n"},
      {"five lines", sig + "extra\n"},
      {"no untrusted comment", with_line(sig, 0, "comment: x")},
      {"signature not base64", with_line(sig, 1, "!!!!")},
      {"signature too short", with_line(sig, 1, base64(raw.substr(0, 73)))},
      {"unknown algorithm", with_line(sig, 1, base64(other_alg))},
      {"no trusted comment", with_line(sig, 2, "comment: kivrotan")},
      {"global signature too short", with_line(sig, 3, base64(std::string(63, 'a')))},
      {"global signature not base64", with_line(sig, 3, "not base64 at all")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify(key, c.text, content);
    ASSERT_FALSE(r.ok());
    // rfind(prefix, 0) == 0 checks that the message starts with the common prefix.
    EXPECT_EQ(r.error().message.rfind("Assinatura da atualização inválida: ", 0), 0u) << r.error().message;
  }
  // Windows line ends are read like plain ones.
  std::string crlf;
  // Every "\n" becomes "\r\n", the only difference from the accepted signature.
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(key, crlf, content).ok());
}

TEST_F(MinisignTest, MalformedKeySettingsAreRefused) {
  auto file = tool->public_key_file();
  auto key_line = line_of(file, 1);
  auto raw = unbase64(key_line);
  std::string wrong_alg = raw;
  wrong_alg[1] = 'D';
  struct Case {
    const char* name;
    std::string setting;
  };
  // A setting must be base64 of a whole key file: a prefixed comment line and a key line of the
  // right length and algorithm, with nothing more.
  std::vector<Case> cases = {
      {"empty", ""},
      {"not base64", "esta não é uma chave"},
      {"bare key line", key_line},
      {"key file without comment", base64(key_line + "\n")},
      {"comment without prefix", base64("minisign public key\n" + key_line + "\n")},
      {"key too short", base64(line_of(file, 0) + "\n" + base64(raw.substr(0, 41)) + "\n")},
      {"key of another algorithm", base64(line_of(file, 0) + "\n" + base64(wrong_alg) + "\n")},
      {"extra line", base64(file + "mais uma linha\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_minisign_public_key_setting(c.setting);
    ASSERT_FALSE(r.ok());
    // Key errors carry their own prefix, which differs from the signature errors' prefix.
    EXPECT_EQ(r.error().message.rfind("Chave pública de atualização inválida: ", 0), 0u) << r.error().message;
  }
}

}  // namespace
}  // namespace kv
