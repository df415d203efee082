// Opening a clicked notification's link with the system opener.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vl::notif {

// The opener's arguments for `url`: the URL as its one argument. A URL that the
// opener would read as an option (one beginning with "-") is refused. An
// empty URL is passed as an empty argument; the opener fails on it harmlessly.
[[nodiscard]] Result<std::vector<std::string>> opener_arguments(std::string_view url);

// Runs the platform's opener with `args` on a new detached worker thread and
// returns at once; the opener's outcome is not reported.
void open_detached(std::vector<std::string> args);

}  // namespace vl::notif
