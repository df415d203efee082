// The start-up sequence: configuration, facilities in their fixed order, the
// start-up hook and the event loop.
#pragma once

namespace vl {

// Process entry: builds and runs the application; returns the exit status.
int run(int argc, char** argv);

}  // namespace vl
