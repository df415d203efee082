// The application's built-in configuration record.
//
// Built once at start-up from the JSON texts compiled into the binary
// (config/app.json merged with the chosen deployment file), then read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vl {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, without the leading "-"
  std::string build;  // build metadata, without the leading "+"
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  int width = 800;
  int height = 600;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool focusable = true;
  bool drag_drop_enabled = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file
};

struct Config {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::string issue_tracker;
  std::vector<std::string> icons;
  std::vector<WindowConfig> windows;

  std::string api_origin;
  std::string web_origin;
  std::string storage_domain;
  std::optional<int> storage_port;  // only local deployments serve storage off port 443
  bool testing = false;             // local/test deployment: honours VELBROOK_CA_FILE
  // The page sends its writes under an "Idempotency-Key" header: only where the
  // service allows that header cross-origin and handles a repeated key once.
  bool idempotency_keys = false;
  UpdaterConfig updater;

  const WindowConfig* window(std::string_view label) const;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly (no leading zeros, no "v").
Result<SemVer> parse_semver(std::string_view text);

// Builds the record from an application JSON text and a deployment JSON text.
Result<Config> build_config(std::string_view app_json, std::string_view deploy_json);

// The record compiled into this binary. Fails only if the embedded texts are broken.
Result<Config> build_embedded_config();

}  // namespace vl
