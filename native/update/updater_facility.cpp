// The updater facility: updater.check, updater.download, updater.install and
// updater.download_and_install. Network and disk work runs on worker threads;
// each call is answered from there.
#include <memory>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/facilities.h"
#include "update/process.h"
#include "update/updater.h"

namespace vl {
namespace {

// The update a successful check found; the page holds its resource id.
struct PendingUpdate {
  explicit PendingUpdate(Update u) : update(std::move(u)) {}
  const Update update;
  std::mutex mutex;
  std::optional<std::vector<std::uint8_t>> package;  // verified, after updater.download
};

// One install at a time, whichever page asks.
std::mutex install_mutex;

UpdaterSettings settings_for(const Config& config) {
  UpdaterSettings s;
  s.endpoints = config.updater.endpoints;
  s.pubkey = config.updater.pubkey;
  s.current_version_text = config.version_text;
  s.current_version = config.version;
  const std::string arch = arch_key(VELBROOK_TARGET_ARCH);
  s.target_keys = target_keys(VELBROOK_TARGET_OS, arch, VELBROOK_BUNDLE_TYPE);
  s.endpoint_values = EndpointValues{config.version_text, VELBROOK_TARGET_OS, arch, VELBROOK_BUNDLE_TYPE};
  s.user_agent = std::string("velbrook-updater/") + VELBROOK_SHELL_VERSION;
  s.trust = tls_trust_for(config);
  return s;
}

std::string_view installer_name(Installer::Kind kind) {
  switch (kind) {
    case Installer::Kind::Updater:
      return "self";
    case Installer::Kind::PackageManager:
      return "package-manager";
    case Installer::Kind::Nobody:
      break;
  }
  return "none";
}

// The record of the update, and who can install it here: "self" (this
// application, then it restarts), "package-manager" or "none", with the
// reason in `installNote` for the last two.
json update_record(std::uint64_t rid, const Update& u, const Installer& installer) {
  auto optional = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return {{"rid", rid},
          {"currentVersion", u.current_version},
          {"version", u.version},
          {"date", optional(u.date)},
          {"body", optional(u.body)},
          {"rawJson", u.raw},
          {"installer", installer_name(installer.kind)},
          {"installNote", installer.kind == Installer::Kind::Updater ? json(nullptr) : json(installer.reason)}};
}

// Progress events on the page's channel, in the order they happen.
DownloadListener channel_listener(const Invocation& call, std::uint64_t channel) {
  auto caller = call.caller;
  auto send = [caller, channel](const json& message) {
    if (caller) caller->send_channel(channel, message);
  };
  return DownloadListener{
      [send](std::optional<std::uint64_t> length) {
        send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
      },
      [send](std::size_t chunk) {
        send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
      },
      [send] {
        send({{"event", "Finished"}});
      }};
}

Installer installer_here() { return find_installer(launch().executable); }

// This copy's folder, when this updater may replace it.
Result<Installer> self_install_target() {
  Installer target = installer_here();
  if (target.kind != Installer::Kind::Updater) return fail(target.reason);
  return target;
}

Result<void> install_here(std::span<const std::uint8_t> package) {
  std::lock_guard lock(install_mutex);
  auto target = self_install_target();
  if (!target) return target.error();
  return install_update(package, target->folder, target->program);
}

std::string bad_rid(std::uint64_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// Reads {rid}, or answers the call with the error.
std::shared_ptr<PendingUpdate> pending_from(App& app, const Invocation& call, Reply& reply) {
  auto rid = arg_u64(call, "rid");
  if (!rid) {
    reply.reject(rid.error().message);
    return nullptr;
  }
  auto pending = app.resources().get<PendingUpdate>(*rid);
  if (!pending) reply.reject(bad_rid(*rid));
  return pending;
}

}  // namespace

Result<void> register_updater_facility(App& app) {
  auto settings = std::make_shared<const UpdaterSettings>(settings_for(app.config()));
  auto& c = app.commands();

  c.add("updater.check", Access::Granted, [&app, settings](const Invocation&, Reply reply) {
    std::thread([&app, settings, reply] {
      auto update = check_for_update(*settings);
      if (!update) return reply.reject(update.error().message);
      if (!*update) return reply.resolve(nullptr);
      auto rid = app.resources().add(std::make_shared<PendingUpdate>(std::move(**update)));
      reply.resolve(update_record(rid, app.resources().get<PendingUpdate>(rid)->update, installer_here()));
    }).detach();
  });

  c.add("updater.download_and_install", Access::Granted, [&app, settings](const Invocation& call, Reply reply) {
    auto pending = pending_from(app, call, reply);
    if (!pending) return;
    auto channel = arg_u64(call, "onEvent");
    if (!channel) return reply.reject(channel.error().message);
    std::thread([settings, pending, listener = channel_listener(call, *channel), reply] {
      // Refused before anything is downloaded when this copy cannot replace itself.
      if (auto target = self_install_target(); !target) return reply.reject(target.error().message);
      auto package = download_update(*settings, pending->update, listener);
      if (!package) return reply.reject(package.error().message);
      if (auto done = install_here(*package); !done) return reply.reject(done.error().message);
      reply.resolve(nullptr);
    }).detach();
  });

  // The same two steps apart: download keeps the verified package with the
  // pending update, install puts it in place.
  c.add("updater.download", Access::Granted, [&app, settings](const Invocation& call, Reply reply) {
    auto pending = pending_from(app, call, reply);
    if (!pending) return;
    auto channel = arg_u64(call, "onEvent");
    if (!channel) return reply.reject(channel.error().message);
    std::thread([settings, pending, listener = channel_listener(call, *channel), reply] {
      if (auto target = self_install_target(); !target) return reply.reject(target.error().message);
      auto package = download_update(*settings, pending->update, listener);
      if (!package) return reply.reject(package.error().message);
      std::lock_guard lock(pending->mutex);
      pending->package = std::move(*package);
      reply.resolve(nullptr);
    }).detach();
  });

  c.add("updater.install", Access::Granted, [&app](const Invocation& call, Reply reply) {
    auto pending = pending_from(app, call, reply);
    if (!pending) return;
    std::thread([pending, reply] {
      std::lock_guard lock(pending->mutex);
      if (!pending->package) return reply.reject("the update has not been downloaded");
      if (auto done = install_here(*pending->package); !done) return reply.reject(done.error().message);
      reply.resolve(nullptr);
    }).detach();
  });

  return {};
}

}  // namespace vl
