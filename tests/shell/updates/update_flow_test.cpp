// The whole road of a release on this machine: manifest from a loopback
// service, signed bundle downloaded and verified, installed over a bundle
// folder, and the program restarted (the restart itself is recorded).
#include <gtest/gtest.h>

#include "shell/updates/bundle_installer.h"
#include "shell/updates/desktop_updates.h"
#include "shell/updates/minisign_tool.h"
#include "shell/updates/remote_updater.h"
#include "shell/updates/update_manifest.h"
#include "support/fake_remote.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;

// Each test gets a fake remote service, a signing tool and a temporary base folder. Its kivrotan
// subfolder holds the installed 2.6.13 bundle that updates() points its installer at.
class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Signing and verifying need the external tool, so without it the tests are skipped rather
    // than failed.
    if (!test::MinisignTool::available()) GTEST_SKIP() << "minisign is not installed";
    tool = std::make_unique<test::MinisignTool>();
    base = test::make_temp_dir("flow");
    make_bundle(base / "kivrotan", "2.6.13");
  }
  void TearDown() override {
    std::error_code ec;
    if (!base.empty()) fs::remove_all(base, ec);
  }

  // A bundle is a folder holding an executable script named kivrotan and a bundle.json carrying
  // its version. The tests read that file to tell which version is installed.
  void make_bundle(const fs::path& dir, const std::string& version) {
    fs::create_directories(dir);
    test::write_file(dir / "kivrotan", "#!/bin/sh\n");
    fs::permissions(dir / "kivrotan", fs::perms::owner_all);
    test::write_file(dir / "bundle.json", R"({"version":")" + version + R"("})");
  }

  // Builds the release in its own folder and archives its contents with -C and "." so entries are
  // relative to the bundle root. The archive bytes are returned and both temporaries removed,
  // leaving only the installed bundle under base.
  std::string release_archive(const std::string& version) {
    auto dir = base / ("release-" + version);
    make_bundle(dir, version);
    auto out = base / "pacote.tar.gz";
    auto r = run_process({"/usr/bin/tar", "-czf", out.string(), "-C", dir.string(), "."});
    EXPECT_TRUE(r.ok() && r->exit_code == 0);
    auto bytes = test::read_file(out);
    fs::remove(out);
    fs::remove_all(dir);
    return bytes;
  }

  // Serves the archive, and a manifest whose entry under this platform's key points at that
  // archive and carries the signature base64-encoded.
  void publish(const std::string& version, const std::string& archive, const std::string& signature) {
    remote.on("GET", "/pacotes/kivrotan.tar.gz", FakeReply::text(200, archive));
    nlohmann::json platform = {{"url", remote.base_url() + "/pacotes/kivrotan.tar.gz"},
                               {"signature", test::base64(signature)}};
    remote.on("GET", "/api/desktop/update",
              FakeReply::json(200, {{"version", version}, {"platforms", {{update_platform_key(), platform}}}}));
  }

  DesktopUpdates updates() {
    RemoteUpdaterSettings s;
    // The {{current_version}} placeholder is filled from current_version, which the first test
    // confirms through the recorded request target.
    s.endpoints = {remote.base_url() + "/api/desktop/update?current={{current_version}}"};
    s.pubkey = tool->pubkey_setting();
    s.current_version = "2.6.13";
    // The hooks stand in for a real restart: both only record what they were given, so the order
    // of the two entries in restarts shows the order the installer called them.
    BundleInstallerHooks hooks;
    hooks.before_restart = [this] { restarts.push_back("instance released"); };
    hooks.restart = [this](const fs::path& program) -> Status {
      restarts.push_back(program.string());
      return {};
    };
    auto installer = std::make_shared<BundleInstaller>(BundleLayout{base / "kivrotan", "kivrotan"}, hooks);
    return DesktopUpdates("2.6.13", remote_updater_factory(s, installer));
  }

  test::FakeRemote remote;
  std::unique_ptr<test::MinisignTool> tool;
  fs::path base;
  std::vector<std::string> restarts;
};

TEST_F(UpdateFlowTest, SignedReleaseIsDownloadedInstalledAndRestarted) {
  auto archive = release_archive("2.6.14");
  publish("2.6.14", archive, tool->sign(archive, false));
  auto u = updates();

  auto checked = desktop_check_update(u);
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  // A ready phase after only a check means the check already downloaded and verified the bundle.
  EXPECT_EQ(checked->to_json().dump(), R"({"phase":"ready","version":"2.6.14","currentVersion":"2.6.13"})");
  EXPECT_EQ(remote.requests_to("GET", "/api/desktop/update").at(0).target, "/api/desktop/update?current=2.6.13");

  int backups = 0;
  // The callback counts how often the installer asks for a backup before replacing the bundle;
  // exactly one is expected.
  auto installed = desktop_install_update(u, [&] {
    ++backups;
    return Status{};
  });
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(test::read_file(base / "kivrotan" / "bundle.json"), R"({"version":"2.6.14"})");
  // The replaced bundle is kept beside the new one under the .previous suffix.
  EXPECT_EQ(test::read_file(base / "kivrotan.previous" / "bundle.json"), R"({"version":"2.6.13"})");
  EXPECT_EQ(restarts, (std::vector<std::string>{"instance released", (base / "kivrotan" / "kivrotan").string()}));
}

TEST_F(UpdateFlowTest, ReleaseSignedByAnotherKeyNeverBecomesReady) {
  auto archive = release_archive("2.6.14");
  test::MinisignTool stranger;
  publish("2.6.14", archive, stranger.sign(archive, false));
  auto u = updates();

  auto checked = desktop_check_update(u);
  ASSERT_FALSE(checked.ok());
  // Verification fails during the check, so the phase stays idle and installing has nothing ready
  // to install. The 2.6.13 bundle stays in place and neither hook runs.
  EXPECT_EQ(checked.error().message, "Assinatura da atualização inválida: assinada por outra chave");
  EXPECT_EQ(u.status().phase, "idle");
  EXPECT_FALSE(desktop_install_update(u, [] { return Status{}; }).ok());
  EXPECT_EQ(test::read_file(base / "kivrotan" / "bundle.json"), R"({"version":"2.6.13"})");
  EXPECT_TRUE(restarts.empty());
}

}  // namespace
}  // namespace kv
