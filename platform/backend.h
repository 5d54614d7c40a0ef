// What a native backend implements: it draws the windows that the core describes, keeps
// time, and delivers the user's input back to the core (TApplication's input methods).
// All rules stay in the core: a backend never decides what a click, a key or a tick does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TControl;
class TForm;

struct PixelSize {
    int width = 0, height = 0;
};

// Whether the desktop asks not to be interrupted: do-not-disturb, a presentation, a locked
// session. `untold`: one of the sources that say so changes without telling anyone, so it
// must be asked again.
struct DesktopQuiet {
    bool on = false;
    bool untold = false;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Windows: made hidden from the form's layout, with all its controls in the state that the
    // core has them in (checked, enabled, shown). The core asks for a window when it first needs
    // it, and says nothing of it or its controls before. At the end every window is destroyed,
    // also one that was never made.
    virtual void createWindow(TForm& form) = 0;
    virtual void destroyWindow(TForm& form) = 0;
    // Shows, above others if stay-on-top, and activates unless TForm::ShowsWithoutActivating.
    virtual void showWindow(TForm& form) = 0;
    virtual void hideWindow(TForm& form) = 0;
    // An alert has just been shown: screen readers are told, whether or not it takes the focus.
    // A toolkit that tells them of every window shown needs to add nothing.
    virtual void announce(TForm&) {}
    virtual void activateWindow(TForm& form) = 0;
    // Raises and activates it above other programs' windows too: the user asked for it from
    // outside the program (a second start).
    virtual void bringToFront(TForm& form) = 0;
    virtual void moveWindow(TForm& form, int left, int top) = 0;
    // The whole window, frame included, and the primary screen.
    virtual PixelSize windowSize(TForm& form) = 0;
    virtual PixelSize screenSize() = 0;
    // The application's taskbar button, present while one of its windows is visible.
    virtual void setTaskbarButton(bool present) = 0;

    // Controls: a radio button's check, whether a control is enabled and whether it is shown
    // (a window's controls are made shown or not as the core has them), the keyboard focus, the
    // hint window.
    virtual void updateChecked(TControl& radioButton) = 0;
    virtual void updateEnabled(TControl& control) = 0;
    virtual void updateShown(TControl& control) = 0;
    virtual void focus(TControl& control) = 0;
    virtual void showHint(TControl& control, const std::string& text) = 0;
    virtual void hideHint() = 0;

    // Time: a monotonic clock in milliseconds, and one wake-up (TApplication::Wake) at a time.
    virtual int64_t now() = 0;
    virtual void wakeAt(std::optional<int64_t> time) = 0;

    // The message loop: dispatches until quit() or the end of the session.
    virtual void run() = 0;
    virtual void quit() = 0;
    // One program per user session: the first start claims the session and from then on hears
    // of every later start (TApplication::AnotherStart); a later start tells the one that runs
    // and gets false.
    virtual bool claimSession() = 0;
    // Started with a minimised show command: the application starts minimised.
    virtual bool startMinimized() = 0;
    virtual void minimizeApplication() = 0;

    // A modal box with one OK button and the stop icon; ticks go on while it is open. One that
    // does not answer the user's own click or key (at start-up, at a reminder) comes up without
    // taking the focus from where the user types, is announced to screen readers as an alert
    // with its text, and takes the focus only when the user goes to it.
    virtual void errorBox(const std::string& caption, const std::string& text, bool answersUser) = 0;
    virtual void beep() = 0;

    // Quiet: asked when a reminder falls due, and while one is held. A backend tells the core
    // of each change it hears of (TApplication::QuietChanged). None where it has no source.
    virtual DesktopQuiet quiet() { return {}; }
};

// The backend of this build.
std::unique_ptr<Backend> MakeBackend();
