/*
 * Turns the arguments of a start into one action with help and version flags, or into an error
 * message. The parser compares whole arguments with a fixed table and stops at the first one it
 * cannot accept. The two name functions convert between actions and the text handed to a running
 * instance. Nothing here prints or exits; that is left to the caller.
 */
#include "app/command_line.h"

#include <array>

namespace vl {
namespace {

struct Option {
  std::string_view spelling;
  Action action;
};

constexpr std::array kActions{
    Option{"--quick-add", Action::QuickAdd},
    Option{"--settings", Action::Settings},
    Option{"--quit", Action::Quit},
};

}  // namespace

std::string_view action_name(Action action) {
  switch (action) {
    case Action::QuickAdd:
      return "quick-add";
    case Action::Settings:
      return "settings";
    case Action::Quit:
      return "quit";
    case Action::None:
      break;
  }
  return "";
}

// Searches through action_name, so each name is spelled in one place. A new action must also join
// this list, or its name reads back as None.
Action action_from_name(std::string_view name) {
  for (auto a : {Action::QuickAdd, Action::Settings, Action::Quit})
    if (name == action_name(a)) return a;
  return Action::None;
}

Result<CommandLine> parse_command_line(std::span<const char* const> args, std::string_view program) {
  const std::string who(program);
  CommandLine cl;
  std::string_view chosen;
  for (const char* raw : args) {
    // A null entry counts as an empty argument, which is then refused as unexpected.
    const std::string_view arg = raw ? raw : "";
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after a question, so a later bad argument is still an error.
      cl.help = true;
      continue;
    }
    if (arg == "--version") {
      cl.version = true;
      continue;
    }
    const Option* found = nullptr;
    for (const auto& o : kActions)
      if (arg == o.spelling) found = &o;
    if (!found) {
      if (arg.starts_with("-")) return fail(who + ": unrecognized option '" + std::string(arg) + "'");
      return fail(who + ": unexpected argument '" + std::string(arg) + "'");
    }
    // Repeating one action is accepted; only a different one is refused. For --quick-add --quit,
    // chosen still holds --quick-add, so the message names both in the order given.
    if (cl.action != Action::None && cl.action != found->action)
      return fail(who + ": " + std::string(chosen) + " and " + std::string(found->spelling) + " cannot be combined");
    cl.action = found->action;
    chosen = found->spelling;
  }
  return cl;
}

std::string usage_text(std::string_view program) {
  const std::string p(program);
  return "Usage: " + p +
         " [OPTION]\n"
         "\n"
         "Velbrook Companion: desktop notifications and the quick-add panel.\n"
         "Without an option it starts, or leaves a running Velbrook as it is.\n"
         "\n"
         "Options:\n"
         "  --quick-add  show the quick-add panel (starts Velbrook if it is not running)\n"
         "  --settings   show the companion window (starts Velbrook if it is not running)\n"
         "  --quit       end the running Velbrook as its menu's Quit does\n"
         "  --version    print the version and exit\n"
         "  -h, --help   print this help and exit\n"
         "\n"
         "Bind '" +
         p +
         " --quick-add' to a key in your desktop's keyboard settings\n"
         "where Velbrook cannot register its shortcut itself.\n";
}

}  // namespace vl
