/* Starts a program and reports, in milliseconds since just before its exec,
 * when its top-level window titled TITLE is mapped and when each line of its
 * standard output arrives.
 *
 *   pelto_launch_probe TITLE PROGRAM [ARGS...]
 *
 * Output, one record a line:
 *   pid PID
 *   map MS                (once, the first mapping of a window titled TITLE)
 *   out MS TEXT           (every line the program writes to standard output)
 *   exit STATUS
 * It ends when the program has ended. Needs DISPLAY.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double t0;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int ignore_errors(Display *d, XErrorEvent *e) { return 0; }

/* The window's title (_NET_WM_NAME, else WM_NAME); "" when it has none. */
static void title_of(Display *d, Window w, char *out, size_t size) {
  out[0] = 0;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  if (XGetWindowProperty(d, w, net_name, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    snprintf(out, size, "%s", (char *)data);
  } else {
    char *name = NULL;
    if (XFetchName(d, w, &name) && name) {
      snprintf(out, size, "%s", name);
      XFree(name);
    }
  }
  if (data) XFree(data);
}

/* Reports the mapping of W when it is titled TITLE; returns whether it was. */
static int report_map(Display *d, Window w, const char *title) {
  char name[512];
  title_of(d, w, name, sizeof name);
  if (strcmp(name, title) != 0) return 0;
  printf("map %.1f\n", now_ms() - t0);
  fflush(stdout);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const char *title = argv[1];
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  int out[2];
  if (pipe(out) != 0) return 1;
  t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    close(ConnectionNumber(d));
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  close(out[1]);
  printf("pid %d\n", (int)pid);
  fflush(stdout);

  int mapped = 0;
  char line[65536];
  size_t used = 0;
  struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {out[0], POLLIN, 0}};
  int open_out = 1;
  while (open_out) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
        /* Its own map is seen even after a window manager reparents it. */
        XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
        XWindowAttributes a;
        if (!mapped && XGetWindowAttributes(d, e.xcreatewindow.window, &a) && a.map_state != IsUnmapped)
          mapped = report_map(d, e.xcreatewindow.window, title);
      } else if (e.type == MapNotify && !mapped) {
        mapped = report_map(d, e.xmap.window, title);
      }
    }
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(out[0], line + used, sizeof line - used - 1);
      if (n <= 0) {
        open_out = 0;
      } else {
        double t = now_ms() - t0;
        used += (size_t)n;
        char *start = line, *nl;
        while ((nl = memchr(start, '\n', used - (size_t)(start - line)))) {
          *nl = 0;
          printf("out %.1f %s\n", t, start);
          start = nl + 1;
        }
        used -= (size_t)(start - line);
        memmove(line, start, used);
        if (used == sizeof line - 1) used = 0; /* an overlong line is dropped */
        fflush(stdout);
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
