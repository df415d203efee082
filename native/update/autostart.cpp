#include "update/autostart.h"

#include <system_error>

#include "base/encoding.h"
#include "base/file_write.h"
#include "base/paths.h"
#include "shell/app.h"
#include "shell/facilities.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// Escapes for a desktop entry value of type string (applied last, over any quoting).
std::string desktop_string(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':  // a leading space would be trimmed
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string launch_agent_plist(const platform::LaunchSettings& s) {
  std::string arguments = "<string>" + escape_xml(s.program.string()) + "</string>";
  for (const auto& a : s.args) arguments += "<string>" + escape_xml(a) + "</string>";
  const std::string lines[] = {
      R"(<?xml version="1.0" encoding="UTF-8"?>)",
      R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
      R"(<plist version="1.0">)",
      "  <dict>",
      "  <key>Label</key>",
      "  <string>" + escape_xml(s.name) + "</string>",
      "  <key>ProgramArguments</key>",
      "  <array>" + arguments + "</array>",
      "  <key>RunAtLoad</key>",
      "  <true/>",
      "  </dict>",
      "</plist>",
  };
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;  // no line feed after the last line
}

fs::path launch_agent_path(const fs::path& home, std::string_view name) {
  return home / "Library" / "LaunchAgents" / (std::string(name) + ".plist");
}

std::string desktop_exec_argument(std::string_view argument) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";  // a single % would start a field code
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
  // The string-value escapes apply before the quoting rule when the entry is
  // read, so they go on last: a literal backslash inside quotes becomes "\\\\".
  std::string escaped;
  for (char c : out) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string xdg_autostart_entry(const platform::LaunchSettings& s) {
  std::string exec = desktop_exec_argument(s.program.string());
  for (const auto& a : s.args) exec += " " + desktop_exec_argument(a);
  return "[Desktop Entry]\nType=Application\nName=" + desktop_string(s.name) + "\nExec=" + exec + "\n";
}

Result<bool> LoginLaunch::is_enabled() const {
  std::error_code ec;
  bool exists = fs::exists(entry_.path, ec);
  if (ec) return fail("cannot check " + entry_.path.string() + ": " + ec.message());
  return exists;
}

Result<void> LoginLaunch::enable() const {
  std::error_code ec;
  if (program_.empty() || !fs::exists(program_, ec)) return fail("app path doesn't exist: " + program_.string());
  if (!program_.is_absolute()) return fail("app path is not absolute: " + program_.string());
  return replace_file(entry_.path, entry_.text);
}

Result<void> LoginLaunch::disable() const {
  std::error_code ec;
  fs::remove(entry_.path, ec);
  // A folder missing on the way (or a file in its place) means there is no entry either.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return {};
  if (ec) return fail("cannot remove " + entry_.path.string() + ": " + ec.message());
  return {};
}

void add_autostart_commands(CommandSurface& commands, std::shared_ptr<const LoginLaunch> launch) {
  // Each is a quick file operation: answered on the calling thread.
  commands.add("autostart.is_enabled", Access::Granted, [launch](const Invocation&, Reply reply) {
    auto enabled = launch->is_enabled();
    if (!enabled) return reply.reject(enabled.error().message);
    reply.resolve(*enabled);
  });
  commands.add("autostart.enable", Access::Granted, [launch](const Invocation&, Reply reply) {
    if (auto r = launch->enable(); !r) return reply.reject(r.error().message);
    reply.resolve(nullptr);
  });
  commands.add("autostart.disable", Access::Granted, [launch](const Invocation&, Reply reply) {
    if (auto r = launch->disable(); !r) return reply.reject(r.error().message);
    reply.resolve(nullptr);
  });
}

Result<void> register_autostart_facility(App& app) {
  // The program path is taken once, now: enabling later writes this path.
  platform::LaunchSettings settings{app.config().product_name, app.config().identifier, current_executable(), {}};
  auto entry = platform::login_entry(settings);
  add_autostart_commands(app.commands(), std::make_shared<const LoginLaunch>(settings.program, std::move(entry)));
  return {};
}

}  // namespace vl
