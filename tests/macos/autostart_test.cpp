// Launch at login on macOS: the launch agent in the user's own LaunchAgents
// folder, written, checked and removed through the shared commands.
#include <fstream>

#include "fixture.h"
#include "login/autostart.h"
#include "platform/autostart.h"

namespace vl::objc::testing {
namespace {

using MacLaunchAgent = MacTest;

TEST_F(MacLaunchAgent, EnableWritesTheAgentInLaunchAgentsAndDisableRemovesIt) {
  auto program = home / "Velbrook & Co.app" / "Contents" / "MacOS" / "velbrook-desktop";
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\n";
  LoginLaunch launch(program, platform::login_entry({"Velbrook Companion", "dev.velbrook.companion", program, {}}));
  EXPECT_EQ(launch.entry().path, home / "Library/LaunchAgents/Velbrook Companion.plist");

  ASSERT_FALSE(std::filesystem::exists(home / "Library"));  // the folders are made when missing
  ASSERT_TRUE(launch.enable());
  EXPECT_EQ(read_text_file(launch.entry().path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "  <key>Label</key>\n"
            "  <string>Velbrook Companion</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array><string>" +
                home.string() +
                "/Velbrook &amp; Co.app/Contents/MacOS/velbrook-desktop</string></array>\n"
                "  <key>RunAtLoad</key>\n"
                "  <true/>\n"
                "  </dict>\n"
                "</plist>");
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
