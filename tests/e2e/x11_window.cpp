// What a user does to top-level windows, for the end-to-end tests:
//   x11_window list          one line per visible top-level window: id, pid, title
//   x11_window close ID      asks the window to close, as a window manager's close button does
//   x11_window state ID      "visible" or "hidden"
//   x11_window initial-state ID
//                            "iconic" when the window asks to be mapped iconified (ICCCM's
//                            WM_HINTS initial state, which a window manager acts on at the map),
//                            else "normal"
//   x11_window iconify-requests
//                            prints "ready", then "iconify ID" for every request to the window
//                            manager to iconify a window (ICCCM's WM_CHANGE_STATE to IconicState,
//                            which a window manager acts on), until it is ended
//   x11_window popups        one line per shown pop-up window (menus, lists): id, x, y, width, height
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

long window_pid(Display* display, Window window) {
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (count == 1) {
            pid = *reinterpret_cast<long*>(data);
        }
        XFree(data);
    }
    return pid;
}

// A window may go away between two requests about it; that window is then left out.
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// Calls `show` with each viewable top-level window that is a pop-up (override-redirect) or is
// not, as `popups` says; false when the window tree cannot be read.
template <typename Show>
bool each_viewable(Display* display, bool popups, Show show) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return false;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && (attributes.override_redirect != 0) == popups) {
            show(children[i], attributes);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return true;
}

int list(Display* display) {
    const bool read = each_viewable(display, false, [&](Window window, const XWindowAttributes&) {
        std::printf("%lu\t%ld\t%s\n", window, window_pid(display, window),
                    window_title(display, window).c_str());
    });
    return read ? 0 : 1;
}

// Pop-ups bypass the window manager (override-redirect), so `list` leaves them out.
int popups(Display* display) {
    const bool read = each_viewable(display, true, [](Window window, const XWindowAttributes& attributes) {
        std::printf("%lu\t%d\t%d\t%d\t%d\n", window, attributes.x, attributes.y, attributes.width,
                    attributes.height);
    });
    return read ? 0 : 1;
}

void send_client_message(Display* display, Window window, Atom type, long data0, long data1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    event.xclient.data.l[1] = data1;
    XSendEvent(display, window, False, NoEventMask, &event);
}

int iconify_requests(Display* display) {
    const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
    // Requests to the window manager go to the root window, to whoever selects its
    // substructure; only the manager may redirect it, but anyone may watch.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == change_state &&
            event.xclient.format == 32 && event.xclient.data.l[0] == IconicState) {
            std::printf("iconify %lu\n", event.xclient.window);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: x11_window list | popups | close ID | state ID | initial-state ID | iconify-requests\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const std::string command = argv[1];
    int status = 0;
    if (command == "list") {
        status = list(display);
    } else if (command == "iconify-requests") {
        status = iconify_requests(display);
    } else if (command == "popups") {
        status = popups(display);
    } else if (argc == 3) {
        const Window window = std::strtoul(argv[2], nullptr, 10);
        if (command == "close") {
            send_client_message(display, window, XInternAtom(display, "WM_PROTOCOLS", False),
                                static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)),
                                CurrentTime);
        } else if (command == "initial-state") {
            XWMHints* hints = XGetWMHints(display, window);
            const bool iconic =
                hints != nullptr && (hints->flags & StateHint) != 0 && hints->initial_state == IconicState;
            std::printf(iconic ? "iconic\n" : "normal\n");
            if (hints != nullptr) {
                XFree(hints);
            }
        } else if (command == "state") {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, window, &attributes) == 0) {
                status = 1;
            } else {
                std::printf(attributes.map_state == IsViewable ? "visible\n" : "hidden\n");
            }
        } else {
            status = 2;
        }
    } else {
        status = 2;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
