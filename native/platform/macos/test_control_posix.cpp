// Test-only control socket of the macOS shell (platform/test_control.h):
// a listening thread takes one connection at a time and hands each request
// to the main thread, where the windows are read. Ops: ping, windows.
#include "platform/test_control.h"

#ifdef VELBROOK_TEST_CONTROL
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/macos/messages.h"
#include "platform/webview.h"

namespace vl::platform {
namespace {

using nlohmann::json;
using namespace vl::objc;

// Messages AppKit objects, so it has to run on the main thread; answer gets it there through
// Shell::post.
json window_info(AppWindow* w) {
  id window = static_cast<id>(w->native_handle());
  // The size reported is that of the content view, so a title bar does not count towards the
  // height.
  CGRect content = msg::frame(msg::contentView(window));
  return {{"label", w->label()},        {"title", w->title()},         {"visible", w->is_visible()},
          {"focused", w->is_focused()}, {"width", content.size.width}, {"height", content.size.height}};
}

json answer(Shell& shell, const std::string& line) {
  // With exceptions off, a malformed line parses to a discarded value, which is no object, so op
  // stays empty and the reply is "unknown op".
  json req = json::parse(line, nullptr, false);
  std::string op = req.is_object() ? req.value("op", "") : "";
  if (op == "ping") return {{"ok", true}};
  if (op != "windows") return {{"ok", false}, {"error", "unknown op"}};
  std::promise<json> list;
  // The lambda borrows list and shell from this frame, which the get below holds open until the
  // value is set. The wait ends only if the main loop runs posted work.
  shell.post([&] {
    json out = json::array();
    for (auto* w : shell.windows()) out.push_back(window_info(w));
    list.set_value(std::move(out));
  });
  return {{"ok", true}, {"value", list.get_future().get()}};
}

void serve(Shell& shell, int listener) {
  for (;;) {
    int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string buffer;
    char chunk[4096];
    for (ssize_t n; (n = ::read(conn, chunk, sizeof chunk)) > 0;) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      // A read can stop mid-line or bring several lines. After one and a half requests, the first
      // is answered and the half stays in buffer until the next read completes it.
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
        std::string reply = answer(shell, buffer.substr(0, end)).dump() + "\n";
        if (::write(conn, reply.data(), reply.size()) < 0) break;
      }
    }
    ::close(conn);
  }
}

}  // namespace

void start_test_control(Shell& shell) {
  const char* path = std::getenv("VELBROOK_TEST_CONTROL");
  if (!path || !*path) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, because strcpy also writes the terminating zero.
  if (std::strlen(path) >= sizeof address.sun_path) {
    std::cerr << "test control: socket path too long" << std::endl;
    return;
  }
  // bind fails on a path that already exists, so a socket file left by an earlier run is removed
  // first.
  std::strcpy(address.sun_path, path);
  ::unlink(path);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    std::cerr << "test control: " << std::strerror(errno) << std::endl;
    if (listener >= 0) ::close(listener);
    return;
  }
  // The detached thread keeps a reference to shell and serve has no way out of its loop, so the
  // shell has to outlive the thread.
  std::thread([&shell, listener] { serve(shell, listener); }).detach();
}

}  // namespace vl::platform
#else
namespace vl::platform {
void start_test_control(Shell&) {}
}  // namespace vl::platform
#endif
