// The menu-bar icon against the recording runtime: a variable-length status
// item showing the monogram as a template image, and its three-item menu
// passing each choice on by the item's identifier.
#include "platform/tray.h"
#include "fixture.h"

extern "C" const unsigned char vl_tray_template[];

namespace vl::objc::testing {
namespace {

using ::testing::ElementsAre;

using MacTray = MacTest;

TEST_F(MacTray, AVariableLengthStatusItemWithTheTemplateMonogramAndItsMenu) {
  std::vector<std::string> chosen;
  auto icon = platform::create_tray_icon(
      {.id = "dev.velbrook.companion",
       .icon_name = "velbrook-tray-symbolic",
       .items = {{"quick_add", "Quick add task"}, {"settings", "Settings"}, {"quit", "Quit Velbrook"}},
       .on_menu_event = [&](const std::string& id) { chosen.push_back(id); }});
  ASSERT_TRUE(icon);

  auto made = rt.sent("statusItemWithLength:");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(rt.describe(made[0]), "NSStatusBar statusItemWithLength: -1");
  auto items = rt.instances("NSStatusItem");
  ASSERT_EQ(items.size(), 1u);
  id button = rt.object_property(items[0], "Button");
  id image = rt.object_property(button, "Image");
  EXPECT_THAT(rt.sent_to(image), ElementsAre(::testing::StartsWith("initWithSize:"),
                                             "addRepresentation: <NSBitmapImageRep>", "setTemplate: YES", "release"));
  auto size = rt.property(image, "Size");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size.width, 22);  // points: the 44 pixels at twice the resolution
  EXPECT_EQ(size->size.height, 22);
  auto reps = rt.sent(
      "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
      "colorSpaceName:bytesPerRow:bitsPerPixel:");
  ASSERT_EQ(reps.size(), 1u);
  std::string described = rt.describe(reps[0]);
  EXPECT_EQ(described.substr(described.find(' ', described.find(' ') + 1) + 1),
            "<pointer> 44 44 8 4 YES NO @\"NSDeviceRGBColorSpace\" 176 32");
  // The plane is the embedded monogram: opaque strokes on a transparent field.
  auto plane = rt.property(reps[0].receiver, "Plane");
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->pointer, vl_tray_template);
  int opaque = 0;
  for (int i = 0; i < 44 * 44; ++i) opaque += vl_tray_template[i * 4 + 3] == 255;
  EXPECT_GT(opaque, 100);
  EXPECT_EQ(vl_tray_template[3], 0);                // top-left corner
  EXPECT_EQ(vl_tray_template[44 * 44 * 4 - 1], 0);  // bottom-right corner

  id menu = rt.object_property(items[0], "Menu");
  std::vector<std::string> titles;
  for (id item : rt.items(menu)) {
    titles.push_back(rt.text(rt.object_property(item, "Title")));
    EXPECT_EQ(rt.text(rt.object_property(item, "KeyEquivalent")), "");  // no keyboard equivalents
  }
  EXPECT_THAT(titles, ElementsAre("Quick add task", "Settings", "Quit Velbrook"));
  rt.choose_status_menu_item("Settings");
  rt.choose_status_menu_item("Quit Velbrook");
  rt.choose_status_menu_item("Quick add task");
  EXPECT_THAT(chosen, ElementsAre("settings", "quit", "quick_add"));

  // The outbox's line sits above the items, disabled, only while it has a text.
  auto titles_of = [&] {
    std::vector<std::string> out;
    for (id item : rt.items(menu)) out.push_back(rt.text(rt.object_property(item, "Title")));
    return out;
  };
  (*icon)->set_status_line("Tasks waiting: 2");
  (*icon)->set_status_line("Tasks waiting: 3");
  EXPECT_THAT(titles_of(), ElementsAre("Tasks waiting: 3", "Quick add task", "Settings", "Quit Velbrook"));
  id line = rt.items(menu)[0];
  EXPECT_EQ(rt.property(line, "Enabled")->boolean, false);
  EXPECT_EQ(rt.property(line, "Action")->selector, nullptr);
  rt.choose_status_menu_item("Settings");
  EXPECT_EQ(chosen.back(), "settings");  // the items keep their identifiers below the line
  (*icon)->set_status_line("");
  (*icon)->set_status_line("");
  EXPECT_THAT(titles_of(), ElementsAre("Quick add task", "Settings", "Quit Velbrook"));

  icon->reset();  // the icon goes with its object
  EXPECT_EQ(rt.sent("removeStatusItem:").size(), 1u);
}

}  // namespace
}  // namespace vl::objc::testing
