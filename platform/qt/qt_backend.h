// The Qt backend's class, shared by its files: qt_backend.cpp (the application: time, the loop,
// signals, the error box), qt_windows.cpp (the windows and controls built from the layouts, and
// the input they deliver), qt_accessible.cpp (what screen readers see) and qt_session.cpp (one
// program per session). The alerts play in qt_sound.cpp.
// Not for program code: nothing outside platform/qt includes it.
#pragma once

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QAbstractNativeEventFilter>
#include <QIcon>
#include <QMargins>
#include <QMessageBox>
#include <QObject>
#include <QSocketNotifier>
#include <QToolTip>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"

class QKeyEvent;
class QMouseEvent;
class QtSound;

inline QWidget* WidgetOf(const TControl& control) {
    return static_cast<QWidget*>(control.native);
}

// The window or control that a widget draws; nullptr for any other widget.
TControl* ControlOf(const QObject* object);
// Push and radio buttons, which a click or their key presses.
bool Pressable(const TControl& control);

// Screen readers' view of the windows (qt_accessible.cpp), installed once at the start.
void InstallAccessibility();
// A widget asks for its accessible face while it is still being made, before it can lead back
// to its control: this names that control meanwhile.
void SetControlBeingMade(const TControl* control);
// An error box that comes up by itself: screen readers hear it as an alert with its text.
void MarkAlert(QMessageBox& box);

// The connection to the X server; none on other platforms.
inline xcb_connection_t* X11() {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The client area of a framed window whose frame's top-left corner goes to `corner`, in Qt's
// pixels: `frame` is the window manager's, in the screen's own pixels, which `scale` of Qt's
// make one; a size that includes the frame loses it. Given a work area, the whole window is
// moved into it as far as it fits, its top-left corner first.
QRect ClientArea(QPoint corner, QSize size, bool outerSize, QMargins frame, qreal scale, std::optional<QRect> workArea);

// Where the desktop asks for quiet (qt_quiet.cpp): each source that is there, told of its
// changes; `changed` runs whenever one says something new.
class QuietWatch {
public:
    virtual ~QuietWatch() = default;
    // Whether any source asks for quiet; yes until every source has answered, when the watch
    // tells of a change whatever they said.
    virtual bool quiet() = 0;
    // xscreensaver's word on the root window, which the backend hears of.
    virtual void xscreensaverLocked(bool locked) = 0;
};
std::unique_ptr<QuietWatch> WatchQuiet(std::function<void()> changed);

class QtBackend final : public Backend, public QObject, public QAbstractNativeEventFilter {
public:
    QtBackend();
    ~QtBackend() override;

    void createWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;
    void showWindow(TForm& form) override;
    void hideWindow(TForm& form) override;
    void activateWindow(TForm& form) override;
    void bringToFront(TForm& form) override;
    void moveWindow(TForm& form, int left, int top) override;
    PixelSize windowSize(TForm& form) override;
    PixelSize screenSize() override;
    // Each visible window has its own button on X11 desktops: nothing to do.
    void setTaskbarButton(bool) override {}

    void updateChecked(TControl& radioButton) override;
    void updateEnabled(TControl& control) override;
    void updateShown(TControl& control) override;
    void focus(TControl& control) override;
    void showHint(TControl& control, const std::string& text) override;
    void hideHint() override { QToolTip::hideText(); }

    int64_t now() override;
    void wakeAt(std::optional<int64_t> time) override;

    void run() override;
    void quit() override;
    bool claimSession() override;  // qt_session.cpp
    bool startMinimized() override { return false; }
    void minimizeApplication() override {}

    void errorBox(const std::string& caption, const std::string& text, bool answersUser) override;
    void beep() override;
    DesktopQuiet quiet() override { return {quietWatch_->quiet(), false}; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    // The frame that an X11 window manager tells only once it has mapped the window.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    bool keyPressed(QWidget& widget, TControl& control, QKeyEvent& event);
    bool mouse(QWidget& widget, TControl& control, QMouseEvent& event);
    void showFramed(QWidget& window, const TForm& form);
    void place(QWidget& window, const TForm& form, bool first);
    void dressAtFirstMap(TForm& form);
    void raiseBanners();
    void bannerCovered(xcb_window_t window, uint8_t state);
    void watchScreenSaverStatus();
    void endSession();
    bool claimSocket();
    // Once the loop has ended, while the session bus is still there; the socket also on the way out.
    void releaseSession();
    void releaseSocket();

    // Where each framed window goes when it shows: its frame's corner, set by the core before
    // the first show and taken at each hide, and the frame, once the window manager told it.
    struct Placement {
        QPoint corner;
        std::optional<QMargins> frame;
        bool shownBefore = false;
        bool frameAwaited = false;  // shown the first time with no word of its frame
    };
    std::map<const TForm*, Placement> placements_;
    QIcon icon_;
    int timer_ = -1;
    QSocketNotifier* timerNotifier_ = nullptr;
    bool running_ = false;
    bool quitting_ = false;
    std::vector<QMessageBox*> openBoxes_;
    int unbiddenBoxes_ = 0;  // open without Qt's modality: the program's windows take no input
    bool endSessionDue_ = false;
    QtSound* sound_ = nullptr;
    // The session claimed: the name on the session bus, or the socket that stands in for it.
    bool ownsName_ = false;
    int sessionSocket_ = -1;
    std::string sessionSocketPath_;
    std::unique_ptr<QuietWatch> quietWatch_;
    xcb_atom_t screenSaverStatus_ = XCB_ATOM_NONE;  // where xscreensaver runs
    int bannerRaises_ = 0;                          // since the banner last showed
    uint32_t clickTime_ = 0;                        // the X server's time of the last click on a window of the program
};
