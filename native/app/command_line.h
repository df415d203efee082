// The command line: at most one action for the running instance, or a
// question answered at once.
//
//   auto cl = parse_command_line({argv + 1, argv + argc});
//   if (!cl) { std::cerr << cl.error().message << "\n" << usage_text(program); return kUsageStatus; }
//   if (cl->help) ...; cl->action  // Action::None: start, or leave the running instance as it is
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vl {

// The exit status of a command line that cannot be understood.
inline constexpr int kUsageStatus = 2;

// What a start asks of the application. The running instance performs it;
// without one, the start performs it itself (Quit has nothing to end).
enum class Action { None, QuickAdd, Settings, Quit };

struct CommandLine {
  Action action = Action::None;
  bool help = false;
  bool version = false;
};

// The name an action travels under between instances (and in the desktop
// entry's actions): "quick-add", "settings", "quit"; empty for None.
[[nodiscard]] std::string_view action_name(Action action);
[[nodiscard]] Action action_from_name(std::string_view name);  // None for an unknown name

// --quick-add, --settings, --quit, --version, -h/--help. An unknown option, an
// argument that is no option, or two different actions is an error whose
// text starts with the program's name.
[[nodiscard]] Result<CommandLine> parse_command_line(std::span<const char* const> args, std::string_view program);

[[nodiscard]] std::string usage_text(std::string_view program);

}  // namespace vl
