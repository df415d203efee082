// Test-only control socket (compiled into development builds only, and active
// only in a testing configuration when VELBROOK_TEST_CONTROL names a socket path).
//
// One JSON request per line, one JSON answer per line:
//   {"op":"windows"}                       -> [{label,title,visible,focused,width,height,decorated,...}]
//   {"op":"eval","label":"main","js":BODY} -> {"ok":true,"value":...} ; BODY is an async function body
//   {"op":"ping"}                          -> {"ok":true}
// Tests drive the pages through it the way the WebDriver protocol would.
#pragma once

namespace vl::platform {

class Shell;
void start_test_control(Shell& shell);

}  // namespace vl::platform
