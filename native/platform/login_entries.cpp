#include "platform/login_entries.h"

#include "base/encoding.h"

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

}  // namespace vl
