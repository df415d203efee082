// Holds a key combination on the X display the way another application's
// global shortcut would: a passive grab on the root window, until stdin ends.
//
//   vl_hold_key control+alt k           grabs Control+Alt+K (no lock held)
//   vl_hold_key control+alt k capslock  grabs only its Caps Lock variant
//
// Prints "held" once the server has accepted the grab, or exits with status 1.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int grab_error = 0;

int on_error(Display*, XErrorEvent* e) {
  grab_error = e->error_code;
  return 0;
}

unsigned parse_modifiers(std::string text) {
  unsigned mask = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string::npos) end = text.size();
    std::string m = text.substr(start, end - start);
    if (m == "shift")
      mask |= ShiftMask;
    else if (m == "control")
      mask |= ControlMask;
    else if (m == "alt")
      mask |= Mod1Mask;
    else if (m == "super")
      mask |= Mod4Mask;
    start = end + 1;
  }
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODIFIERS KEYSYM [capslock]\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  KeySym sym = XStringToKeysym(argv[2]);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) {
    std::fprintf(stderr, "no key for %s\n", argv[2]);
    return 1;
  }
  unsigned mods = parse_modifiers(argv[1]);
  if (argc > 3 && std::strcmp(argv[3], "capslock") == 0) mods |= LockMask;
  XSetErrorHandler(on_error);
  XGrabKey(dpy, code, mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (grab_error) {
    std::fprintf(stderr, "grab failed: error %d\n", grab_error);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(dpy);
  return 0;
}
