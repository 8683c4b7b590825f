/* FirstFrameProbe.c -- waits for a window of the given process id to show its first frame:
 * polls one pixel at the window's centre every millisecond until it stops being black, and
 * prints the milliseconds since the given start time (CLOCK_REALTIME, in ns). Used by
 * tools/bench.sh to time the game's start-up from outside. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* The mapped top-level window whose _NET_WM_PID (SDL sets it) is pid, or 0. */
static Window FindWindow(Display* display, Window root, long pid) {
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window rootReturn, parent, *children = NULL, found = 0;
    unsigned count = 0;
    if (pidAtom == None || !XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = NULL;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success && data && items == 1 &&
            *(unsigned long*)data == (unsigned long)pid)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

/* SDL makes and drops a window or two while it starts; a vanished window is no error here. */
static int IgnoreErrors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const long pid = atol(argv[1]);
    const long long start = atoll(argv[2]);
    const double limitMs = argc > 3 ? atof(argv[3]) : 20000;
    Display* display = XOpenDisplay(NULL);
    if (!display) return 2;
    XSetErrorHandler(IgnoreErrors);
    Window root = DefaultRootWindow(display), window = 0;
    while ((NowNs() - start) / 1e6 < limitMs) {
        if (!window) window = FindWindow(display, root, pid);
        if (window) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, window, &attributes)) {
                window = 0;
            } else if (attributes.map_state == IsViewable) {
                XImage* image = XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1,
                                          AllPlanes, ZPixmap);
                if (image) {
                    const unsigned long pixel = XGetPixel(image, 0, 0);
                    XDestroyImage(image);
                    if ((pixel & 0xFFFFFF) != 0) {
                        printf("%.1f\n", (NowNs() - start) / 1e6);
                        return 0;
                    }
                }
            }
        }
        usleep(1000);
    }
    return 1;
}
