/*
 * Implements the updater against the update service. create refuses an empty endpoint list and
 * parses the configured public key once. check fetches the manifest through the HTTP client,
 * download streams the installer into memory under a size cap and checks its minisign signature,
 * and install hands the bytes to the platform installer. The client is configured once in the
 * constructor for manifest requests, and download sets its own timeouts on each call.
 */
#include "shell/updates/remote_updater.h"

#include "config/app_config.h"
#include "shell/updates/update_manifest.h"

namespace kv {

RemoteUpdater::RemoteUpdater(RemoteUpdaterSettings settings, MinisignPublicKey key,
                             std::shared_ptr<UpdateInstaller> installer)
    : settings_(std::move(settings)), key_(key), installer_(std::move(installer)) {
  http_.request_timeout = settings_.request_timeout;
  http_.connect_timeout = settings_.request_timeout;
  http_.follow_redirects = true;
  // 4u << 20 is 4,194,304 bytes, the cap on a manifest body.
  http_.max_body_bytes = 4u << 20;  // a manifest is small
  http_.ca_bundle = settings_.ca_bundle;
}

Result<std::shared_ptr<RemoteUpdater>> RemoteUpdater::create(RemoteUpdaterSettings settings,
                                                              std::shared_ptr<UpdateInstaller> installer) {
  if (settings.endpoints.empty()) return Error("Nenhum endereço de atualização configurado");
  // An unreadable key fails creation here, so a constructed updater always holds a parsed key.
  KV_ASSIGN(MinisignPublicKey key, parse_minisign_public_key_setting(settings.pubkey));
  return std::shared_ptr<RemoteUpdater>(new RemoteUpdater(std::move(settings), key, std::move(installer)));
}

Result<std::optional<UpdateOffer>> RemoteUpdater::check() {
  // Endpoints are tried in order; the first one that answers decides.
  Error last("Nenhum endereço de atualização configurado");
  for (const auto& endpoint : settings_.endpoints) {
    auto reply = http_.get(config::fill_update_endpoint(endpoint, settings_.current_version));
    if (!reply) {
      last = Error("Falha ao consultar atualizações: " + reply.error().message);
      continue;
    }
    // A 204 counts as an answer with no release, so later endpoints are not tried.
    if (reply->status == 204) return std::optional<UpdateOffer>{};
    if (!reply->success()) {
      last = Error("Servidor de atualizações respondeu " + http_status_text(reply->status));
      continue;
    }
    // A malformed manifest from an endpoint that answered is returned as the error, and later
    // endpoints are not tried.
    KV_ASSIGN(UpdateOffer offer, parse_update_manifest(reply->body, settings_.platform));
    return std::optional<UpdateOffer>(std::move(offer));
  }
  // This is the error of the last endpoint that failed.
  return last;
}

Result<InstallerBytes> RemoteUpdater::download(const UpdateOffer& offer) {
  InstallerBytes bytes;
  bool too_large = false;
  long refused_status = 0;
  HttpCall call;
  call.url = offer.url;
  call.timeout = std::chrono::milliseconds(0);  // no limit on the whole download
  call.connect_timeout = settings_.request_timeout;
  call.stall = settings_.download_stall;
  // Records a non-2xx status and refuses the body, so the error names that status.
  call.on_status = [&](long status) {
    if (status >= 200 && status <= 299) return true;
    refused_status = status;
    return false;
  };
  call.on_data = [&](std::string_view chunk) {
    // The cap is inclusive. With the default of 1 << 30, a chunk that brings the total to exactly
    // 1,073,741,824 bytes is kept, and one more byte stops the download.
    if (bytes.size() + chunk.size() > settings_.max_installer_bytes) {
      too_large = true;
      return false;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  };
  auto reply = http_.send(call);
  // The callbacks' flags are checked before the reply, so the message names the cause they
  // recorded.
  if (too_large) return Error("Falha ao baixar atualização: pacote maior que o permitido");
  if (refused_status != 0) return Error("Falha ao baixar atualização: " + http_status_text(refused_status));
  if (!reply) return Error("Falha ao baixar atualização: " + reply.error().message);
  if (!reply->success()) return Error("Falha ao baixar atualização: " + http_status_text(reply->status));
  // The signature covers the whole downloaded body. On failure the bytes are discarded, not
  // returned.
  KV_TRY(verify_minisign(key_, offer.signature, bytes.data(), bytes.size()));
  return bytes;
}

Status RemoteUpdater::install(const UpdateOffer& offer, const InstallerBytes& bytes) {
  if (!installer_) return Error("Instalação de atualizações indisponível neste sistema");
  return installer_->install(offer, bytes);
}

UpdaterFactory remote_updater_factory(RemoteUpdaterSettings settings, std::shared_ptr<UpdateInstaller> installer) {
  // The settings and installer are captured once. Each call copies the settings into a new
  // RemoteUpdater, which parses the key again.
  return [settings = std::move(settings), installer = std::move(installer)]() -> Result<std::shared_ptr<Updater>> {
    KV_ASSIGN(auto updater, RemoteUpdater::create(settings, installer));
    return std::shared_ptr<Updater>(std::move(updater));
  };
}

}  // namespace kv
