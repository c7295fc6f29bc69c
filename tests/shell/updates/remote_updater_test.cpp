/*
 * Tests the update manifest parser and RemoteUpdater against a FakeRemote HTTP server. The
 * manifest cases need no keys. The RemoteUpdater tests sign packages with MinisignTool and skip
 * when it is absent. A check fetches the manifest from endpoint templates filled with the running
 * version and moves on to the next endpoint when one cannot be reached. A download returns bytes
 * only after they match the offer's signature, within a size cap. A steady but slow transfer is
 * let through, while one that stalls fails.
 */
#include <gtest/gtest.h>

#include "shell/updates/minisign_tool.h"
#include "shell/updates/remote_updater.h"
#include "shell/updates/update_manifest.h"
#include "support/fake_remote.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::FakeRemote;
using test::FakeReply;

TEST(UpdateManifestTest, ReadsTheOfferOrSaysWhatIsWrong) {
  // Text shaped like a four-line signature file; the parser only unwraps its base64, so the
  // decoded signature must equal this text.
  const std::string sig_text = "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n";
  const std::string sig_b64 = test::base64(sig_text);
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string url_or_error;
  };
  // An entry under the requested platform key or top-level fields both give the offer. The version
  // must be a string, the url http or https, and the signature present and base64.
  std::vector<Case> cases = {
      {"per platform",
       R"({"version":"2.6.14","notes":"n","platforms":{"linux-x86_64":{"url":"https://d/p.tar.gz","signature":")" +
           sig_b64 + R"("},"windows-x86_64":{"url":"https://d/w.exe","signature":"x"}}})",
       true, "https://d/p.tar.gz"},
      {"top level", R"({"version":"2.6.14","url":"http://d/p.tar.gz","signature":")" + sig_b64 + R"("})", true,
       "http://d/p.tar.gz"},
      {"not json", "<html>", false, "Manifesto de atualização inválido: não é um objeto JSON"},
      {"array", "[]", false, "Manifesto de atualização inválido: não é um objeto JSON"},
      {"no version", R"({"url":"https://d/p","signature":")" + sig_b64 + R"("})", false,
       "Manifesto de atualização inválido: falta a versão"},
      {"version not text", R"({"version":2,"url":"https://d/p","signature":")" + sig_b64 + R"("})", false,
       "Manifesto de atualização inválido: falta a versão"},
      {"no package for this platform",
       R"({"version":"2.6.14","platforms":{"windows-x86_64":{"url":"https://d/w","signature":"x"}}})", false,
       "Manifesto de atualização inválido: nenhum pacote para linux-x86_64"},
      {"file url", R"({"version":"2.6.14","url":"file:///etc/passwd","signature":")" + sig_b64 + R"("})", false,
       "Manifesto de atualização inválido: endereço do pacote ausente ou não http(s)"},
      {"no signature", R"({"version":"2.6.14","url":"https://d/p"})", false,
       "Manifesto de atualização inválido: falta a assinatura"},
      {"signature not base64", R"({"version":"2.6.14","url":"https://d/p","signature":"%%%"})", false,
       "Manifesto de atualização inválido: assinatura não está em base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_update_manifest(c.body, "linux-x86_64");
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
    if (c.ok) {
      EXPECT_EQ(r->version, "2.6.14");
      EXPECT_EQ(r->url, c.url_or_error);
      EXPECT_EQ(r->signature, sig_text);
    } else {
      EXPECT_EQ(r.error().message, c.url_or_error);
    }
  }
}

class RemoteUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::MinisignTool::available()) GTEST_SKIP() << "minisign is not installed";
    tool = std::make_unique<test::MinisignTool>();
  }

  // By default there is one endpoint on the fake remote whose {{current_version}} placeholder is
  // filled with 2.6.13, as the check test confirms.
  RemoteUpdaterSettings settings(std::vector<std::string> endpoints = {}) {
    RemoteUpdaterSettings s;
    s.endpoints = endpoints.empty()
                      ? std::vector<std::string>{remote.base_url() + "/api/desktop/update?current={{current_version}}"}
                      : endpoints;
    s.pubkey = tool->pubkey_setting();
    s.current_version = "2.6.13";
    s.request_timeout = 2s;
    s.download_stall = HttpStallLimit{1, 1000ms};
    return s;
  }

  // On failure it records a non-fatal failure and returns null.
  std::shared_ptr<RemoteUpdater> updater(RemoteUpdaterSettings s) {
    auto r = RemoteUpdater::create(std::move(s), nullptr);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : nullptr;
  }

  // The package entry sits under this build's platform key, and the signature is the base64 of the
  // signature file's text, as the manifest carries it.
  nlohmann::json manifest(const std::string& version, const std::string& path, const std::string& sig) {
    return {{"version", version},
            {"platforms", {{update_platform_key(), {{"url", remote.base_url() + path}, {"signature", test::base64(sig)}}}}}};
  }

  static std::string text(const InstallerBytes& b) { return std::string(b.begin(), b.end()); }

  FakeRemote remote;
  std::unique_ptr<test::MinisignTool> tool;
};

TEST_F(RemoteUpdaterTest, RefusesToBuildWithABadKeyOrNoEndpoint) {
  auto s = settings();
  // A base64 string that is not a key file; creation fails with the key error prefix.
  s.pubkey = "bm90IGEga2V5";
  auto r = RemoteUpdater::create(s, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Chave pública de atualização inválida", 0), 0u);
  s = settings();
  s.endpoints.clear();
  // An empty endpoint list also refuses creation.
  EXPECT_FALSE(RemoteUpdater::create(s, nullptr).ok());
}

TEST_F(RemoteUpdaterTest, CheckReadsTheManifestWithTheRunningVersion) {
  // Check fetches no package, so the signature here only has to be well formed.
  remote.on("GET", "/api/desktop/update", FakeReply::json(200, manifest("2.6.14", "/pkg", tool->sign("x", false))));
  auto u = updater(settings());
  auto r = u->check();
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "2.6.14");
  EXPECT_EQ((*r)->url, remote.base_url() + "/pkg");
  auto reqs = remote.requests_to("GET", "/api/desktop/update");
  ASSERT_EQ(reqs.size(), 1u);
  // The placeholder was replaced with current_version in the request target.
  EXPECT_EQ(reqs[0].target, "/api/desktop/update?current=2.6.13");
}

TEST_F(RemoteUpdaterTest, CheckAnswersNothingOnNoContentAndErrorsOtherwise) {
  // The scripted replies are served one per request in order: 204 means no offer, 500 is an error
  // carrying the status line, and 200 with text that is not JSON is a manifest error.
  remote.script("GET", "/api/desktop/update",
                {FakeReply::text(204, ""), FakeReply::text(500, "falhou"), FakeReply::text(200, "nada")});
  auto u = updater(settings());
  auto none = u->check();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto failed = u->check();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Servidor de atualizações respondeu 500 Internal Server Error");
  auto garbage = u->check();
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message, "Manifesto de atualização inválido: não é um objeto JSON");
}

TEST_F(RemoteUpdaterTest, UnreachableEndpointGivesWayToTheNext) {
  remote.on("GET", "/api/desktop/update", FakeReply::text(204, ""));
  // The first endpoint cannot be reached, so the check moves to the second one, which answers 204.
  auto u = updater(settings({"http://127.0.0.1:1/api/desktop/update?current={{current_version}}",
                             remote.base_url() + "/api/desktop/update?current={{current_version}}"}));
  auto r = u->check();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->has_value());

  auto alone = updater(settings({"http://127.0.0.1:1/api/desktop/update"}));
  auto failed = alone->check();
  ASSERT_FALSE(failed.ok());
  // With no endpoint left, the connection failure is reported under its own prefix.
  EXPECT_EQ(failed.error().message.rfind("Falha ao consultar atualizações: ", 0), 0u);
}

TEST_F(RemoteUpdaterTest, DownloadReturnsOnlyVerifiedBytes) {
  const std::string package = "conteúdo do pacote 2.6.14";
  remote.on("GET", "/pkg", FakeReply::text(200, package));
  remote.on("GET", "/missing", FakeReply::text(404, "não há"));
  auto u = updater(settings());

  for (bool legacy : {false, true}) {
    // Both signature forms verify against the bytes actually served.
    auto got = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/pkg", tool->sign(package, legacy)});
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(text(*got), package);
  }

  // A valid signature over other content fails as a content mismatch.
  auto forged = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/pkg", tool->sign("outro", false)});
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.error().message, "Assinatura da atualização inválida: o arquivo não confere com a assinatura");

  test::MinisignTool stranger;
  // A signature made by another key pair is refused by its key id.
  auto foreign = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/pkg", stranger.sign(package, false)});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message, "Assinatura da atualização inválida: assinada por outra chave");

  auto missing = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/missing", tool->sign(package, false)});
  ASSERT_FALSE(missing.ok());
  // The HTTP status is reported before any signature check happens.
  EXPECT_EQ(missing.error().message, "Falha ao baixar atualização: 404 Not Found");
}

// A slow but steady download runs longer than the request timeout and still
// completes: only a stall ends it.
TEST_F(RemoteUpdaterTest, SlowDownloadOutlivesTheRequestTimeoutButAStallEndsIt) {
  std::vector<std::string> chunks;
  std::string package;
  // Each chunk is followed by a newline in the served body, so the signature is made over the
  // chunks joined that way.
  for (int i = 0; i < 8; ++i) {
    chunks.push_back("bloco-" + std::to_string(i));
    package += chunks.back() + "\n";
  }
  remote.on("GET", "/slow", FakeReply::event_stream(chunks, 0ms, 150ms));
  // Headers, then silence: only the stall limit can end it.
  remote.on("GET", "/stalled", FakeReply::event_stream({}, 10s));

  auto s = settings();
  s.request_timeout = 500ms;
  auto u = updater(s);
  // The transfer takes longer than the 500 ms request timeout but still succeeds, with every byte
  // intact.
  auto slow = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/slow", tool->sign(package, false)});
  ASSERT_TRUE(slow.ok()) << slow.error().message;
  EXPECT_EQ(text(*slow), package);

  auto stalled = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/stalled", tool->sign(package, false)});
  ASSERT_FALSE(stalled.ok());
  // Only the prefix is checked, as the stall message itself is not fixed by this test.
  EXPECT_EQ(stalled.error().message.rfind("Falha ao baixar atualização: ", 0), 0u) << stalled.error().message;
}

TEST_F(RemoteUpdaterTest, OversizedDownloadIsRefused) {
  // 4096 bytes against a cap of 1000; the signature over "b" would not match either, but the size
  // error is the one reported.
  remote.on("GET", "/big", FakeReply::text(200, std::string(4096, 'b')));
  auto s = settings();
  s.max_installer_bytes = 1000;
  auto u = updater(s);
  auto r = u->download(UpdateOffer{"2.6.14", "", remote.base_url() + "/big", tool->sign("b", false)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Falha ao baixar atualização: pacote maior que o permitido");
}

}  // namespace
}  // namespace kv
