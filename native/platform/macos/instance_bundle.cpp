// On macOS the system keeps one instance of an application bundle: a second
// open of the bundle activates the running one. A start of the executable
// itself runs on its own, as without a session bus on Linux.
#include "platform/instance.h"

namespace vl::platform {

Result<InstanceClaim> claim_instance(const InstanceRequest& request) {
  if (request.if_none == IfNoneRunning::Stop) return InstanceClaim{InstanceRole::NotRunning, nullptr, ""};
  return InstanceClaim{InstanceRole::Alone, nullptr, ""};
}

}  // namespace vl::platform
