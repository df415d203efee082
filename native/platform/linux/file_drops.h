// A window whose shell keeps file drops to itself (the `dragDropEnabled`
// window setting): files dragged over its web view never reach the page as
// drag-and-drop events, and dropping them does nothing. Other drags (text,
// links from the page itself) stay the page's.
#pragma once

#include <gtk/gtk.h>

namespace vl::platform {

void keep_file_drops_from_page(GtkWidget* view);

}  // namespace vl::platform
