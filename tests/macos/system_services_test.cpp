// The keychain and the launch agent against the real system, on a Mac (the
// macOS workflow runs these). The keychain item has a name of its own and is
// removed again; the launch agent is written under a temporary home folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/paths.h"
#include "login/autostart.h"
#include "platform/autostart.h"
#include "platform/credentials.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

TEST(SystemKeychain, StoresReplacesReadsAndRemovesASecret) {
  auto store = platform::make_credential_store({"dev.velbrook.companion.test", "Velbrook Companion test"});
  const std::string name = "test_token_" + std::to_string(::getpid());
  ASSERT_TRUE(store->set(name, "first secret"));
  auto set = store->set(name, "second secret");
  ASSERT_TRUE(set) << set.error().message;
  auto found = store->get(name);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::optional<std::string>("second secret"));
  ASSERT_TRUE(store->remove(name));
  auto gone = store->get(name);
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(*gone, std::nullopt);
  EXPECT_TRUE(store->remove(name));  // removing an absent secret succeeds
}

TEST(SystemLaunchAgent, EnableWritesTheAgentUnderHomeAndDisableRemovesIt) {
  char pattern[] = "/tmp/velbrook-home-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const char* previous = std::getenv("HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  platform::LaunchSettings settings{"Velbrook Companion", "dev.velbrook.companion", "/bin/ls", {}};
  LoginLaunch launch(settings.program, platform::login_entry(settings));
  ::setenv("HOME", saved.c_str(), 1);

  EXPECT_EQ(launch.entry().path, home / "Library" / "LaunchAgents" / "Velbrook Companion.plist");
  EXPECT_EQ(launch.is_enabled().value(), false);
  ASSERT_TRUE(launch.enable());  // the LaunchAgents folder is made
  EXPECT_EQ(launch.is_enabled().value(), true);
  auto text = read_text_file(launch.entry().path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, launch.entry().text);
  ASSERT_TRUE(launch.disable());
  EXPECT_EQ(launch.is_enabled().value(), false);
  fs::remove_all(home);
}

}  // namespace
}  // namespace vl
