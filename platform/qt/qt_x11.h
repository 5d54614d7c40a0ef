// The Qt backend's words with the X11 window manager (the window-manager hints), what the
// screen's other clients hold (a grab, xscreensaver's lock), and the monitors that Xinerama
// tells of. All of it on Qt's own connection to the X server.
#pragma once

#include <QMargins>
#include <QRect>
#include <array>
#include <cstdint>
#include <optional>
#include <xcb/xcb.h>

class QScreen;

xcb_atom_t Atom(const char* name);
void AskWindowManager(xcb_window_t window, const char* request, std::array<uint32_t, 5> data);
bool WindowManagerSupports(const char* hint);
std::optional<QMargins> FrameExtents(xcb_window_t window);
bool KeyboardHeldElsewhere(xcb_window_t root);
bool XScreenSaverLocked(xcb_window_t root);
std::optional<QMargins> FrameToCome(xcb_window_t window);
std::optional<QRect> FirstXineramaHead(const QScreen& screen);

// The primary monitor, and the part of it that panels and docks leave to windows.
struct Monitor {
    QRect geometry, workArea;
};
Monitor PrimaryMonitor();
