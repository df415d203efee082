#include "platform/placement.h"

#include <algorithm>

namespace vl::platform {
namespace {

// `start` moved into [low, low + room - extent], or to `low` when it does not fit.
int clamp_span(int start, int extent, int low, int room) { return std::max(low, std::min(start, low + room - extent)); }

}  // namespace

Point place_on_monitor(const Rect& area, Size size, std::optional<Point> offset) {
  Point at = offset ? Point{area.x + offset->x, area.y + offset->y}
                    : Point{area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2};
  return {clamp_span(at.x, size.width, area.x, area.width), clamp_span(at.y, size.height, area.y, area.height)};
}

Point offset_in(const Rect& area, Point position) { return {position.x - area.x, position.y - area.y}; }

}  // namespace vl::platform
