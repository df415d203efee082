/*
 * Checks the parser and the action names through tables of argument lists and their expected
 * results. Accepted lines are compared field by field, refused ones by their full error text, so
 * rewording a message means changing the table too. A last test covers the conversion between
 * actions and names.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl {
namespace {

Result<CommandLine> parse(std::vector<const char*> args) { return parse_command_line(args, "velbrook-desktop"); }

TEST(CommandLine, ReadsOneActionOrAQuestion) {
  struct Case {
    std::vector<const char*> args;
    Action action;
    bool help;
    bool version;
  };
  // A repeated --quit is accepted, and a question does not suppress an action: --help --quick-add
  // sets both.
  const std::vector<Case> cases = {
      {{}, Action::None, false, false},
      {{"--quick-add"}, Action::QuickAdd, false, false},
      {{"--settings"}, Action::Settings, false, false},
      {{"--quit"}, Action::Quit, false, false},
      {{"--quit", "--quit"}, Action::Quit, false, false},
      {{"-h"}, Action::None, true, false},
      {{"--help", "--quick-add"}, Action::QuickAdd, true, false},
      {{"--version"}, Action::None, false, true},
  };
  for (const auto& c : cases) {
    auto cl = parse(c.args);
    // The assertion ends the test before a failed result could be dereferenced, and shows the
    // parser's message.
    ASSERT_TRUE(cl) << cl.error().message;
    EXPECT_EQ(cl->action, c.action);
    EXPECT_EQ(cl->help, c.help);
    EXPECT_EQ(cl->version, c.version);
  }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowWithTheProgramsName) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  // Options match as a whole, so --quick-add=1 is unknown. A leading dash alone decides between
  // the two wordings, which is why -- is an option and the empty string an argument.
  const std::vector<Case> cases = {
      {{"--quickadd"}, "velbrook-desktop: unrecognized option '--quickadd'"},
      {{"--quick-add=1"}, "velbrook-desktop: unrecognized option '--quick-add=1'"},
      {{"-x"}, "velbrook-desktop: unrecognized option '-x'"},
      {{"--"}, "velbrook-desktop: unrecognized option '--'"},
      {{"settings"}, "velbrook-desktop: unexpected argument 'settings'"},
      {{""}, "velbrook-desktop: unexpected argument ''"},
      {{"--quick-add", "--quit"}, "velbrook-desktop: --quick-add and --quit cannot be combined"},
      // Known options after an unknown one do not hide it.
      {{"--settings", "--bogus", "--help"}, "velbrook-desktop: unrecognized option '--bogus'"},
  };
  for (const auto& c : cases) {
    auto cl = parse(c.args);
    ASSERT_FALSE(cl) << c.error;
    EXPECT_EQ(cl.error().message, c.error);
  }
}

// Each action must survive the trip to its name and back. The underscore form quick_add, which the
// tray menu uses as an identifier, must not be taken for an action name.
TEST(CommandLine, ActionsTravelUnderTheirDesktopEntryNames) {
  for (Action a : {Action::QuickAdd, Action::Settings, Action::Quit}) EXPECT_EQ(action_from_name(action_name(a)), a);
  EXPECT_EQ(action_name(Action::QuickAdd), "quick-add");
  EXPECT_EQ(action_from_name("quick_add"), Action::None);
  EXPECT_EQ(action_from_name(""), Action::None);
}

}  // namespace
}  // namespace vl
