// Where a window goes on a monitor: the arithmetic behind placing the
// quick-add panel on the pointer's monitor and centring the companion window
// there. Pure (no window system), shared by every backend.
//
//   Rect area = work_area_of_pointer_monitor();          // the backend's
//   Point at = place_on_monitor(area, {560, 560}, kept);  // kept: offset or none
//   move_window(at);
//   ...on hide: kept = offset_in(area_of_window, window_position);
#pragma once

#include <optional>

namespace vl::platform {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The top-left corner of a window of `size` on the monitor whose work area
// (the monitor less task bars and docks) is `area`: at `offset` from the
// area's corner when there is one (the place the window had on the monitor it
// was last on), centred otherwise. Then moved the least that keeps it inside
// the area; a window larger than the area keeps its top and left edges on it.
[[nodiscard]] Point place_on_monitor(const Rect& area, Size size, std::optional<Point> offset);

// The position of a window's corner relative to a work area's corner.
[[nodiscard]] Point offset_in(const Rect& area, Point position);

}  // namespace vl::platform
