/*
 * Checks the placement arithmetic on fixed rectangles, with no window system: first a table of
 * single placements, then an offset carried from one monitor to another.
 */
#include "platform/placement.h"

#include <gtest/gtest.h>

namespace vl::platform {
namespace {

TEST(Placement, PlacesOnTheMonitorAtItsOffsetOrCentredAndAlwaysInsideItsWorkArea) {
  const Rect left{0, 0, 1920, 1080};
  // An origin away from zero exposes a result that forgets to add the area's corner: centring 560
  // here gives 1920 + (1280 - 560) / 2 = 2280.
  const Rect right{1920, 0, 1280, 1024};
  const Rect below_panel{640, 32, 640, 768};  // a work area less a 32 px top bar
  // In the pulled-back case, 1920 + 1500 = 3420 exceeds the last fitting x, 1920 + 1280 - 560 =
  // 2640, so 2640 is expected.
  struct Case {
    const char* what;
    Rect area;
    Size size;
    std::optional<Point> offset;
    Point expected;
  } cases[] = {
      {"centred when it has no place yet", left, {560, 560}, std::nullopt, {680, 260}},
      {"centred on a monitor right of the first", right, {560, 560}, std::nullopt, {2280, 232}},
      {"centred below a top bar", below_panel, {380, 480}, std::nullopt, {770, 176}},
      {"its place relative to the monitor", right, {560, 560}, Point{100, 50}, {2020, 50}},
      {"a place from a larger monitor is pulled back inside", right, {560, 560}, Point{1500, 900}, {2640, 464}},
      {"a place above or left of the area is pulled back", below_panel, {300, 200}, Point{-40, -10}, {640, 32}},
      {"right at the far edge stays", left, {560, 560}, Point{1360, 520}, {1360, 520}},
      {"a window larger than the area keeps its top-left corner on it",
       below_panel,
       {800, 900},
       Point{30, 30},
       {640, 32}},
      {"centring a larger window does the same", below_panel, {800, 900}, std::nullopt, {640, 32}},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing row, since all rows share this line.
    EXPECT_EQ(place_on_monitor(c.area, c.size, c.offset), c.expected) << c.what;
  }
}

TEST(Placement, AnOffsetTakenOnOneMonitorGivesTheSamePlaceOnAnother) {
  const Rect first{0, 0, 1280, 800};
  const Rect second{1280, 100, 1280, 800};
  Point offset = offset_in(first, {200, 150});
  EXPECT_EQ(offset, (Point{200, 150}));
  EXPECT_EQ(place_on_monitor(second, {560, 560}, offset), (Point{1480, 250}));
  // The round trip holds because 1480 and 250 lie inside the limits 2000 and 340, so nothing was
  // clamped.
  EXPECT_EQ(offset_in(second, {1480, 250}), offset);
}

}  // namespace
}  // namespace vl::platform
