// Placeholder until the notification relay lands.
#include <iostream>

#include "shell/app.h"
#include "shell/facilities.h"

namespace vl {

void notifications_setup(App&) {}
void send_notification(App&, const std::string& title, const std::string&, const std::string&) {
  std::cerr << "notification not shown (no relay in this build): " << title << std::endl;
}

}  // namespace vl
