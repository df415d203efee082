// Placeholder: the facility's commands are not registered yet, so calls are
// answered with "Command ... not found".
#include "shell/app.h"
#include "shell/facilities.h"

namespace vl {

Result<void> register_process_facility(App&) { return {}; }

}  // namespace vl
