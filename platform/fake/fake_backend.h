// The test double: a full backend without a screen, with a virtual clock and an inspection
// face. Tests drive the program through it (clicks, keys, close requests, the passing of
// time) and read back what a user would see and hear.
//
// Supports: every backend call, a 1024 x 768 screen, window frames of fixed size. A call for a
// window or a control before the window is made ends the test: the core promises none.
// Time passes only in advance(); the error box stays open until pressErrorBoxOK(), and while
// it is open the windows take no input but timers still tick, as with a real modal box.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"

class FakeBackend : public Backend {
public:
    struct ErrorBox {
        std::string caption, text;
        bool answersUser = false;  // else it came up without the focus, as an alert
    };
    struct Place {
        int left = 0, top = 0;
    };

    // How the next backend made starts: the test's part of the message loop, which run()
    // calls and whose return ends the loop, and whether the program starts minimised.
    // What the session throws ends the loop too, and is kept in sessionError().
    struct Start {
        std::function<void()> whileRunning;
        bool minimized = false;
        bool anotherRunning = false;  // a program already runs in the session
        bool quiet = false;           // the desktop asks for quiet from the start
    };
    static void PrepareNext(Start start);
    // What the user does while the next error box is open, as its own message loop lets them.
    std::function<void()> whileErrorBoxOpen;
    explicit FakeBackend(Start start) : start_(std::move(start)), quiet_{start_.quiet, false} {}

    // Time
    void advance(int64_t ms);  // fires every due wake-up in order, inside the call
    void suspend(int64_t ms);  // the machine sleeps: time passes, nothing wakes until resumed
    int64_t now() override { return now_; }

    // Input, as a user gives it
    void click(const std::string& form, const std::string& control = "");
    void doubleClick(const std::string& form, const std::string& control = "");
    bool press(const std::string& form, KeyPress key);
    // Where the backend reports the pointer: also over a window that has just hidden under it.
    void hover(const std::string& form, const std::string& control = "");
    void activateOtherProgram();
    void closeRequest(const std::string& form);
    void startAgain();  // the user starts the program again while this one runs
    void endSession();
    void pressErrorBoxOK();
    // The desktop asks for quiet, or stops; `told`: it tells the program so, else the program
    // finds out only when it asks.
    void setQuiet(bool on, bool told = true);

    // What the user sees and hears
    TForm& form(const std::string& name) const;
    TControl& control(const std::string& form, const std::string& name) const;
    bool onScreen(const std::string& form) const;
    Place place(const std::string& form) const;
    std::string focused(const std::string& form) const;
    // Whether the backend was last told to draw the control disabled; whether it draws it at all.
    bool drawnDisabled(const std::string& form, const std::string& control) const;
    bool drawn(const std::string& form, const std::string& control) const;
    const std::vector<ErrorBox>& errorBoxes() const { return errorBoxes_; }
    bool errorBoxOpen() const { return openBoxes_ > 0; }
    int beeps() const { return beeps_; }
    int quietAsked() const { return quietAsked_; }
    std::optional<std::string> hint() const { return hint_; }
    bool taskbarButton() const { return taskbarButton_; }
    bool quitPosted() const { return quit_; }
    const std::string& sessionError() const { return sessionError_; }
    std::optional<int64_t> wakeTime() const { return wake_; }
    // Window events in order: "show Form2", "announce Form2", "hide Form1", "move Form2 416 371",
    // "bring to front Form1", "told the running program", ...
    const std::vector<std::string>& log() const { return log_; }

    // Backend
    void createWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;
    void showWindow(TForm& form) override;
    void hideWindow(TForm& form) override;
    void announce(TForm& form) override {
        expectMade(form);
        log_.push_back("announce " + form.Name());
    }
    void activateWindow(TForm& form) override;
    void bringToFront(TForm& form) override {
        expectMade(form);
        log_.push_back("bring to front " + form.Name());
    }
    void moveWindow(TForm& form, int left, int top) override;
    PixelSize windowSize(TForm& form) override;
    PixelSize screenSize() override { return {1024, 768}; }
    void setTaskbarButton(bool present) override { taskbarButton_ = present; }
    void updateChecked(TControl& radioButton) override { expectMade(radioButton); }
    void updateEnabled(TControl& control) override;
    void updateShown(TControl& control) override;
    void focus(TControl& control) override;
    void showHint(TControl& control, const std::string& text) override {
        expectMade(control);
        hint_ = text;
    }
    void hideHint() override { hint_.reset(); }
    void wakeAt(std::optional<int64_t> time) override { wake_ = time; }
    void run() override;
    void quit() override { quit_ = true; }
    bool claimSession() override;
    bool startMinimized() override { return start_.minimized; }
    void minimizeApplication() override { log_.push_back("minimize"); }
    void errorBox(const std::string& caption, const std::string& text, bool answersUser) override;
    void beep() override { ++beeps_; }
    DesktopQuiet quiet() override;

private:
    TControl& target(const std::string& form, const std::string& control) const;
    void checkInput(const std::string& form) const;
    void expectMade(const TControl& control) const;

    Start start_;
    int64_t now_ = 0;
    std::optional<int64_t> wake_;
    std::set<const TForm*> made_;
    std::vector<TForm*> onScreen_;
    std::vector<std::pair<TForm*, Place>> places_;
    std::vector<ErrorBox> errorBoxes_;
    int openBoxes_ = 0;
    int beeps_ = 0;
    DesktopQuiet quiet_;
    int quietAsked_ = 0;
    std::optional<std::string> hint_;
    bool taskbarButton_ = false;
    bool quit_ = false;
    std::string sessionError_;
    std::vector<std::string> log_;
    std::set<const TControl*> drawnDisabled_;
    std::set<const TControl*> drawnHidden_;
};

// The backend that the last Application->Initialize() made.
FakeBackend& Fake();
