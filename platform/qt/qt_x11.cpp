// The Qt backend's words with the X11 window manager, and the monitors that Xinerama tells of.
#include "platform/qt/qt_x11.h"

#include <QGuiApplication>
#include <QScreen>
#include <xcb/xinerama.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/qt_backend.h"

namespace {

template <class T>
std::vector<T> Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* x = X11();
    std::vector<T> values;
    if (auto* reply = xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, type, 0, 1024), nullptr)) {
        if (reply->format == 32) {
            const auto* data = static_cast<const T*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
    }
    return values;
}

}  // namespace

xcb_atom_t Atom(const char* name) {
    static std::map<std::string, xcb_atom_t> atoms;
    auto [atom, added] = atoms.try_emplace(name, XCB_ATOM_NONE);
    if (added) {
        xcb_connection_t* x = X11();
        if (auto* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr)) {
            atom->second = reply->atom;
            free(reply);
        }
    }
    return atom->second;
}

// A request to the window manager about `window`, as the window-manager hints lay down.
void AskWindowManager(xcb_window_t window, const char* request, std::array<uint32_t, 5> data) {
    xcb_connection_t* x = X11();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(request);
    std::copy(data.begin(), data.end(), message.data.data32);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x);
}

bool WindowManagerSupports(const char* hint) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(X11())).data->root;
    const auto supported = Property<xcb_atom_t>(root, Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return std::find(supported.begin(), supported.end(), Atom(hint)) != supported.end();
}

// The frame that the window manager has put around the window, in the screen's pixels, if it
// has told it.
std::optional<QMargins> FrameExtents(xcb_window_t window) {
    const auto extents = Property<uint32_t>(window, Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (extents.size() != 4) return std::nullopt;
    return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
}

// Whether another client holds the keyboard, as a screen locker does: nothing of the program's
// goes above it. Asked by trying for the keyboard, let go at once.
bool KeyboardHeldElsewhere(xcb_window_t root) {
    xcb_connection_t* x = X11();
    auto* reply = xcb_grab_keyboard_reply(
        x, xcb_grab_keyboard(x, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(x, XCB_CURRENT_TIME);
    free(reply);
    return held;
}

// Whether xscreensaver says on the root window that it has locked the screen.
bool XScreenSaverLocked(xcb_window_t root) {
    constexpr uint32_t kLock = 0x4c4f434b;  // "LOCK"
    const auto status = Property<uint32_t>(root, Atom("_SCREENSAVER_STATUS"), XCB_ATOM_INTEGER);
    return !status.empty() && status.front() == kLock;
}

// The frame to come, asked for before the window is first mapped, of a window manager that
// takes such requests; it answers within a moment.
std::optional<QMargins> FrameToCome(xcb_window_t window) {
    if (!WindowManagerSupports("_NET_REQUEST_FRAME_EXTENTS")) return std::nullopt;
    AskWindowManager(window, "_NET_REQUEST_FRAME_EXTENTS", {});
    constexpr auto kPatience = std::chrono::milliseconds(300);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    do {
        if (auto frame = FrameExtents(window)) return frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

// The first monitor that Xinerama tells of, which is the primary one, where Qt knows of no
// monitors: without RandR its one screen is the whole desktop. Asked once for each layout of the
// screen that Qt knows (centring a window asks twice), both questions in one round trip.
std::optional<QRect> FirstXineramaHead(const QScreen& screen) {
    xcb_connection_t* x = X11();
    if (!x || QGuiApplication::screens().size() != 1) return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x, &xcb_xinerama_id);
    if (!extension || !extension->present) return std::nullopt;
    static std::optional<QRect> first;
    static QRect askedFor;
    static qreal askedAtScale = 0;
    const qreal scale = screen.devicePixelRatio();
    if (screen.geometry() == askedFor && scale == askedAtScale) return first;
    askedFor = screen.geometry();
    askedAtScale = scale;
    first.reset();
    const auto activeCookie = xcb_xinerama_is_active(x);
    const auto headsCookie = xcb_xinerama_query_screens(x);
    auto* active = xcb_xinerama_is_active_reply(x, activeCookie, nullptr);
    auto* heads = xcb_xinerama_query_screens_reply(x, headsCookie, nullptr);
    if (active && active->state && heads && xcb_xinerama_query_screens_screen_info_length(heads) > 0) {
        const xcb_xinerama_screen_info_t& head = *xcb_xinerama_query_screens_screen_info(heads);
        first = QRect(qRound(head.x_org / scale), qRound(head.y_org / scale), qRound(head.width / scale),
                      qRound(head.height / scale));
    }
    free(active);
    free(heads);
    return first;
}

Monitor PrimaryMonitor() {
    const QScreen& screen = *QGuiApplication::primaryScreen();
    Monitor monitor{screen.geometry(), screen.availableGeometry()};
    if (const std::optional<QRect> head = FirstXineramaHead(screen)) {
        monitor.geometry = *head;
        monitor.workArea = monitor.workArea.intersected(*head);
    }
    return monitor;
}
