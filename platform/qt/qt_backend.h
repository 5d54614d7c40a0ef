// The Qt backend's class, shared by its two files: qt_backend.cpp (the application: time,
// the loop, signals, the error box and the sound) and qt_windows.cpp (the windows and
// controls built from the layouts, and the input they deliver).
// Not for program code: nothing outside platform/qt includes it.
#pragma once

#include <canberra.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QSocketNotifier>
#include <QToolTip>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"

class QKeyEvent;
class QMouseEvent;

inline QWidget* WidgetOf(const TControl& control) {
    return static_cast<QWidget*>(control.native);
}

// The connection to the X server; none on other platforms.
inline xcb_connection_t* X11() {
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

class QtBackend final : public Backend, public QObject {
public:
    QtBackend();
    ~QtBackend() override;

    void createWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;
    void showWindow(TForm& form) override;
    void hideWindow(TForm& form) override;
    void activateWindow(TForm& form) override;
    void moveWindow(TForm& form, int left, int top) override;
    PixelSize windowSize(TForm& form) override;
    PixelSize screenSize() override;
    // Each visible window has its own button on X11 desktops: nothing to do.
    void setTaskbarButton(bool) override {}

    void updateChecked(TControl& radioButton) override;
    void focus(TControl& control) override;
    void showHint(TControl& control, const std::string& text) override;
    void hideHint() override { QToolTip::hideText(); }

    int64_t now() override;
    void wakeAt(std::optional<int64_t> time) override;

    void run() override;
    void quit() override;
    bool startMinimized() override { return false; }
    void minimizeApplication() override {}

    void errorBox(const std::string& caption, const std::string& text) override;
    void beep() override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    bool keyPressed(QWidget& widget, TControl& control, QKeyEvent& event);
    bool mouse(QWidget& widget, TControl& control, QMouseEvent& event);
    QWidget& made(TForm& form);
    void makeWindow(TForm& form);
    void fitOuterSize(QWidget& window, const TControl& form);
    void fitTexts(TForm& form);
    void raiseBanners();
    void endSession();
    void playNextAlert();
    bool openSound();
    void closeSound();
    static void AlertEnded(ca_context* context, uint32_t id, int result, void* backend);

    QIcon icon_;
    int timer_ = -1;
    QSocketNotifier* timerNotifier_ = nullptr;
    bool running_ = false;
    bool quitting_ = false;
    std::vector<QMessageBox*> openBoxes_;
    bool endSessionDue_ = false;
    struct Sound;
    std::unique_ptr<Sound> sound_;  // while a reminder's alerts play
    int alertsDue_ = 0;  // asked for and not yet started
    bool alertPlaying_ = false;
    std::optional<int64_t> soundFailedAt_;
};
