// Launch at login on macOS: the launch agent in the user's own LaunchAgents
// folder, written, checked and removed through the shared commands.
#include <fstream>

#include "fixture.h"
#include "login/autostart.h"
#include "platform/autostart.h"
#include "platform/login_entries.h"

namespace vl::objc::testing {
namespace {

using MacLaunchAgent = MacTest;

TEST_F(MacLaunchAgent, EnableWritesTheAgentInLaunchAgentsAndDisableRemovesIt) {
  auto program = home / "Velbrook & Co.app" / "Contents" / "MacOS" / "velbrook-desktop";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  platform::LaunchSettings settings{"Velbrook Companion", "dev.velbrook.companion", program, {}};
  LoginLaunch launch(program, platform::login_entry(settings));
  EXPECT_EQ(launch.entry().path, home / "Library/LaunchAgents/Velbrook Companion.plist");

  ASSERT_FALSE(std::filesystem::exists(home / "Library"));  // the folders are made when missing
  ASSERT_TRUE(launch.enable());
  // The shared launch agent text (its exact bytes are pinned with the
  // shared code), with this program's path, XML-escaped.
  auto written = read_text_file(launch.entry().path);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, launch_agent_plist(settings));
  EXPECT_NE(
      written->find("<string>" + home.string() + "/Velbrook &amp; Co.app/Contents/MacOS/velbrook-desktop</string>"),
      std::string::npos);
  auto enabled = launch.is_enabled();
  ASSERT_TRUE(enabled);
  EXPECT_TRUE(*enabled);
  ASSERT_TRUE(launch.disable());
  enabled = launch.is_enabled();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(*enabled);
  EXPECT_TRUE(launch.disable());  // nothing to remove is fine
}

}  // namespace
}  // namespace vl::objc::testing
