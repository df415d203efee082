// The macOS window of the web-view shell, as the other macOS services see it
// (the panel conversion reports the panel's key changes through it).
#pragma once

#include "platform/webview.h"

namespace vl::platform {

class CocoaWindow : public AppWindow {
 public:
  // The window became (true) or stopped being (false) the key window: a
  // focus report of the shell for this window's label.
  virtual void report_key_change(bool key) = 0;
};

}  // namespace vl::platform
