#include "notif/opener.h"

#include <iostream>
#include <system_error>
#include <thread>

#include "platform/notifications.h"

namespace vl::notif {

Result<std::vector<std::string>> opener_arguments(std::string_view url) {
  if (!url.empty() && url.front() == '-') return fail("the link would be read as an option");
  return std::vector<std::string>{std::string(url)};
}

void open_detached(std::vector<std::string> args) {
  try {
    std::thread([args = std::move(args)] { (void)platform::run_opener(platform::system_opener(), args); }).detach();
  } catch (const std::system_error& e) {
    // No thread for this click: the link stays unopened, the application runs on.
    std::cerr << "cannot start the link opener: " << e.what() << std::endl;
  }
}

}  // namespace vl::notif
