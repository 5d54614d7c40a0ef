// The Win32 backend's class, shared by its files: win32_backend.cpp (the application: its
// hidden window, time, the taskbar button, hints, boxes), win32_windows.cpp (the windows and
// controls built from the layouts, and the input they deliver) and win32_accessible.cpp
// (what screen readers learn of them).
// Not for program code: nothing outside platform/win32 includes it.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"

std::wstring Widen(const std::string& utf8);
// The display languages that the program takes its texts from, most preferred first ("de-DE",
// "pt-BR"): the user's, from the system, while this is empty, as it is but in tests.
extern std::vector<std::string> PreferredLanguages;
// Leaves a window's system menu without these commands.
void TrimSystemMenu(HWND hwnd, std::initializer_list<UINT> commands);

// While one is alive, the windows made are the common controls of version 6 (the
// COMMONCONTROLS manifest), when it is asked for: the program's own manifest leaves them out,
// so that the popup, which holds none, comes up without loading the library. The first one
// loads it; it stays for the program's life.
class CommonControls {
public:
    explicit CommonControls(bool wanted);
    ~CommonControls();
    CommonControls(const CommonControls&) = delete;
    CommonControls& operator=(const CommonControls&) = delete;

private:
    ULONG_PTR cookie_ = 0;
    bool active_ = false;
};

// Where Windows asks for quiet (win32_quiet.cpp): the system's calls, each looked up at run time
// and missing where the system lacks it. The backend's test stands in for them.
struct QuietSources {
    // SHQueryUserNotificationState's answer, QUNS_*; nullopt where it is missing or fails.
    std::function<std::optional<int>()> userNotificationState;
    // Focus Assist's profile (0: off); nullopt where it cannot be read.
    std::function<std::optional<uint32_t>()> focusAssist;
    // Calls `changed`, on any thread, whenever Focus Assist changes; false where it cannot.
    std::function<bool(std::function<void()> changed)> watchFocusAssist;
    // Has WM_WTSSESSION_CHANGE sent to the window at the session's lock and unlock.
    std::function<bool(HWND)> watchSessionLock;
};
QuietSources SystemQuietSources();
// The sources of the next backend made, in place of the system's.
void UseQuietSources(QuietSources sources);

class Win32Backend final : public Backend {
public:
    Win32Backend();
    ~Win32Backend() override;

    void createWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;
    void showWindow(TForm& form) override;
    void hideWindow(TForm& form) override;
    void announce(TForm& form) override;
    void activateWindow(TForm& form) override;
    void bringToFront(TForm& form) override;
    void moveWindow(TForm& form, int left, int top) override;
    PixelSize windowSize(TForm& form) override;
    PixelSize screenSize() override;
    void setTaskbarButton(bool present) override;

    void updateChecked(TControl& radioButton) override;
    void updateEnabled(TControl& control) override;
    void updateShown(TControl& control) override;
    void focus(TControl& control) override;
    void showHint(TControl& control, const std::string& text) override;
    void hideHint() override;

    int64_t now() override;
    void wakeAt(std::optional<int64_t> time) override;

    void run() override;
    void quit() override;
    bool claimSession() override;
    bool startMinimized() override;
    void minimizeApplication() override;

    void errorBox(const std::string& caption, const std::string& text, bool answersUser) override;
    void beep() override;
    DesktopQuiet quiet() override;

private:
    static inline Win32Backend* current_ = nullptr;  // the one that the last Initialize() made

    static LRESULT CALLBACK AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // The application window
    LRESULT appMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onWakeTimer();
    // A box raised by the program itself is up: it is announced, and may be activated from now on.
    static constexpr UINT kBoxUp = WM_APP + 1;
    // A screen reader asked for an action of the window or control (WPARAM: the action's index,
    // LPARAM: its HWND).
    static constexpr UINT kAccessibleAction = WM_APP + 2;
    // Focus Assist changed.
    static constexpr UINT kQuietMessage = WM_APP + 3;
    void boxUp();
    void restoreApplication();
    HWND tooltip();
    void watchQuiet();
    void sessionChanged(WPARAM change);

    // Windows and controls
    void giveIcons();
    void giveIcon(HWND hwnd);
    LRESULT windowMessage(TForm& form, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void layout(TForm& form, UINT dpi);
    void paint(TControl& control, HWND hwnd, HDC dc);
    TControl* controlOf(HWND hwnd) const;
    // The font at the dpi; `scalable`: a TrueType face of it, which has every size.
    HFONT font(const Font& font, UINT dpi, bool scalable = false);
    // The font that the control's text fits its place in, the place grown for an auto-sized label.
    HFONT fit(const TControl& control, RECT& place, UINT dpi);
    HBRUSH brush(Rgb color);
    // What screen readers learn of a window or a control (win32_accessible.cpp).
    LRESULT accessibleObject(TControl& control, HWND hwnd, WPARAM wParam);

    // Input shared by the windows and the native controls
    bool key(TControl& control, UINT message, WPARAM wParam);
    bool pointer(TControl& control, HWND hwnd, UINT message, LPARAM lParam);
    void mouseMoved(TControl& control, HWND hwnd);
    void mouseLeft(HWND hwnd);

    HWND app_ = nullptr;
    HANDLE session_ = nullptr;  // the session's mutex, held while this program runs
    HWND tooltip_ = nullptr;    // made at the first hint
    HICON bigIcon_ = nullptr, smallIcon_ = nullptr;
    bool iconsGiven_ = false;
    std::unordered_map<HWND, TControl*> controls_;
    std::map<std::tuple<std::string, int, bool, BYTE, bool>, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    std::optional<int64_t> wake_;
    bool taskbarButton_ = false;
    bool minimized_ = false;
    HWND tracking_ = nullptr;    // the window TrackMouseEvent watches for the mouse leaving
    HWND lastActive_ = nullptr;  // the application window hands activation back to it
    HWND focusing_ = nullptr;    // a control taking the focus, whose own click is not the user's
    std::wstring hintText_;
    QuietSources quiet_;
    bool focusAssistWatched_ = false;
    bool sessionLocked_ = false;
};
