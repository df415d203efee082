/* Measures one quick-add shortcut press per "go" line on stdin: the time from
 * sending the key press to the X server (XTEST) to the MapNotify of the given
 * window reaching this client. For each press it prints one line
 * "PRESS_US MAPPED_AFTER_US": when the press was sent, in microseconds on the
 * monotonic clock (CLOCK_MONOTONIC, the benchmarks' one clock, so later steps
 * in a page can be timed against it), and the time until the map.
 * It then waits for the window to be unmapped again and prints "ready".
 *
 *   cc -O2 -o shortcut_map_probe shortcut_map_probe.c $(pkg-config --cflags --libs x11 xtst)
 *   shortcut_map_probe WINDOW_XID            (control+shift+t)
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static void wait_for(Display* dpy, Window w, int type) {
  XEvent e;
  for (;;) {
    XWindowEvent(dpy, w, StructureNotifyMask, &e);
    if (e.type == type) return;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WINDOW_XID\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window w = (Window)strtoul(argv[1], NULL, 0);
  XSelectInput(dpy, w, StructureNotifyMask);
  KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  KeyCode t = XKeysymToKeycode(dpy, XK_t);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);

  char line[64];
  while (fgets(line, sizeof line, stdin)) {
    if (strncmp(line, "go", 2) != 0) break;
    XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XSync(dpy, False);
    double t0 = now_us();
    XTestFakeKeyEvent(dpy, t, True, CurrentTime);
    XFlush(dpy);
    wait_for(dpy, w, MapNotify);
    double t1 = now_us();
    XTestFakeKeyEvent(dpy, t, False, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XSync(dpy, False);
    printf("%.0f %.0f\n", t0, t1 - t0);
    fflush(stdout);
    wait_for(dpy, w, UnmapNotify);
    printf("ready\n");
    fflush(stdout);
  }
  XCloseDisplay(dpy);
  return 0;
}
