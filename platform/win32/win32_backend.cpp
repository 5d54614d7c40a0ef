// The native Windows backend: plain Win32 windows and common controls, wide-character API.
// It draws what the core describes, keeps time and hands the user's input to the core;
// every rule (what a click, a key or a tick does) stays in platform/forms.cpp.
//
// Supports:
//  - the three kinds of frame (none and always on top, dialog with a close box only,
//    the default resizable one), real push buttons, radio buttons and group boxes,
//    labels and raised panels drawn here, fonts and colours from the layouts;
//  - the common controls of version 6, loaded by the first window that holds some: the popup,
//    which holds none, comes up without them; hints' tooltip made at the first hint;
//  - layouts, and a window's stored first position, scaled from 96 dpi to the window's
//    monitor; the layouts again when it moves to another;
//  - mouse clicks and double clicks on labels and windows, native button clicks, focus,
//    keys routed to the core first as in a dialog, hints in a tooltip control;
//  - one hidden application window that owns the windows and carries the taskbar button
//    (Restore, Minimize, Close), the program icon, a start with a minimised show command;
//  - one program per session: a named mutex in the session's namespace, and a registered
//    message by which a later start opens the running one's control panel;
//  - one wake-up timer on a clock that counts sleep, so a reminder that fell due while the
//    machine slept comes right after it wakes; log-off and shutdown;
//  - the system alert, and the error box (a task-modal message box);
//  - the desktop's quiet (win32_quiet.cpp): the shell's notification state, Focus Assist, the
//    session's lock;
//  - screen readers: each window's and control's accessible object with the core's role,
//    name, description and key, the controls listed in reading order, a banner that comes up
//    without activation and raises its alert; the colours the core makes readable.
// Does not support:
//  - right, middle or X mouse buttons, the mouse wheel, drag and drop;
//  - labels that size themselves to their text at run time: layouts give the sizes;
//  - controls other than those the layouts use; menus.
#include "platform/i18n.h"
#include "platform/win32/win32_backend.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace {

constexpr UINT_PTR kWakeTimer = 1;
constexpr UINT_PTR kHintTool = 1;
constexpr wchar_t kAppClass[] = L"BrimletApp";
// One program per session: the mutex's name is in the session's own namespace.
constexpr wchar_t kSessionMutex[] = L"Local\\example.quorwick.Brimlet";

// What a later start posts to the running program's application window.
UINT AnotherStartMessage() {
    static const UINT message = RegisterWindowMessageW(L"example.quorwick.Brimlet.AnotherStart");
    return message;
}

TTTOOLINFOW HintTool(HWND owner) {
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = owner;
    tool.uId = kHintTool;
    tool.lpszText = const_cast<wchar_t*>(L"");
    return tool;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

void TrimSystemMenu(HWND hwnd, std::initializer_list<UINT> commands) {
    const HMENU menu = GetSystemMenu(hwnd, FALSE);
    for (UINT command : commands) DeleteMenu(menu, command, MF_BYCOMMAND);
}

std::unique_ptr<Backend> MakeBackend() {
    ChooseUserLanguage();
    return std::make_unique<Win32Backend>();
}

Win32Backend::Win32Backend() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    static const bool registered = [instance] {
        WNDCLASSEXW app{};
        app.cbSize = sizeof app;
        app.lpfnWndProc = AppProc;
        app.hInstance = instance;
        app.lpszClassName = kAppClass;
        app.hIcon = LoadIconW(instance, L"MAINICON");
        RegisterClassExW(&app);
        // The windows; their controls are the system's.
        WNDCLASSEXW window = app;
        window.style = CS_DBLCLKS;
        window.lpfnWndProc = WindowProc;
        window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window.hIcon = nullptr;  // a window's icon is set on it, or not shown
        window.lpszClassName = L"BrimletWindow";
        RegisterClassExW(&window);
        return true;
    }();
    (void)registered;
    current_ = this;

    // A window without size carries the taskbar button while it is visible; the program's
    // windows are owned by it, so they get none of their own.
    app_ = CreateWindowExW(0, kAppClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS, 0,
                           0, 0, 0, nullptr, nullptr, instance, nullptr);
    // The taskbar button's menu: Restore, Minimize and Close.
    TrimSystemMenu(app_, {SC_MOVE, SC_SIZE, SC_MAXIMIZE});
    watchQuiet();
}

Win32Backend::~Win32Backend() {
    if (session_) CloseHandle(session_);
    for (const auto& entry : controls_) entry.second->native = nullptr;
    if (tooltip_) DestroyWindow(tooltip_);
    if (app_) DestroyWindow(app_);
    for (const auto& entry : fonts_) DeleteObject(entry.second);
    for (const auto& entry : brushes_) DeleteObject(entry.second);
    if (bigIcon_) DestroyIcon(bigIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
    if (current_ == this) current_ = nullptr;
}

// ---------------------------------------------------------------- the common controls

namespace {

HANDLE CommonControlsContext() {
    static const HANDLE context = [] {
        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.hModule = GetModuleHandleW(nullptr);
        request.lpResourceName = L"COMMONCONTROLS";
        return CreateActCtxW(&request);
    }();
    return context;
}

}  // namespace

CommonControls::CommonControls(bool wanted) {
    if (!wanted) return;
    const HANDLE context = CommonControlsContext();
    active_ = context != INVALID_HANDLE_VALUE && ActivateActCtx(context, &cookie_);
    // Loaded in the context, the library is the version it names, and registers its classes.
    static const bool loaded = [] {
        const HMODULE library = LoadLibraryW(L"comctl32.dll");
        const auto initialize = library ? reinterpret_cast<decltype(&InitCommonControlsEx)>(
                                              reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")))
                                        : nullptr;
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
        return initialize && initialize(&controls);
    }();
    (void)loaded;
}

CommonControls::~CommonControls() {
    if (active_) DeactivateActCtx(0, cookie_);
}

// ---------------------------------------------------------------- the application window

LRESULT CALLBACK Win32Backend::AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (current_ && hwnd == current_->app_) return current_->appMessage(message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT Win32Backend::appMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == AnotherStartMessage()) {
        Application->AnotherStart();
        return 0;
    }
    switch (message) {
    case WM_TIMER:
        if (wParam == kWakeTimer) onWakeTimer();
        return 0;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMRESUMEAUTOMATIC) onWakeTimer();
        return TRUE;
    case WM_SYSCOMMAND:
        // The taskbar button's menu
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            minimizeApplication();
            return 0;
        case SC_RESTORE:
            restoreApplication();
            return 0;
        }
        break;
    case WM_CLOSE:
        if (TForm* main = Application->MainForm()) Application->CloseRequested(*main);
        return 0;
    case WM_ACTIVATE:
        // Clicking the taskbar button activates this window: the program's window takes over.
        if (LOWORD(wParam) != WA_INACTIVE && lastActive_ && IsWindowVisible(lastActive_)) SetActiveWindow(lastActive_);
        return 0;
    case WM_ACTIVATEAPP:
        if (!wParam) Application->Activated(nullptr);
        return 0;
    case kBoxUp:
        boxUp();
        return 0;
    case kAccessibleAction:
        if (TControl* control = controlOf(HWND(lParam)); control && wParam < control->AccessibleActions().size())
            Application->ActionRequested(*control, control->AccessibleActions()[wParam]);
        return 0;
    // Log-off and shutdown; and, with ENDSESSION_CLOSEAPP, Restart Manager's request and the
    // packages' (close-brimlet.exe) before they replace or remove the files: the same answer.
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_WTSSESSION_CHANGE:
        sessionChanged(wParam);
        return 0;
    case kQuietMessage:
        Application->QuietChanged();
        return 0;
    case WM_ENDSESSION:
        if (wParam) {
            // Windows ends the process once this returns: the program shuts down here.
            Application->EndSession();
            ExitProcess(0);
        }
        return 0;
    }
    return DefWindowProcW(app_, message, wParam, lParam);
}

void Win32Backend::setTaskbarButton(bool present) {
    if (present) giveIcons();
    taskbarButton_ = present;
    SetWindowTextW(app_, Widen(Application->Title).c_str());
    ShowWindow(app_, present ? (minimized_ ? SW_SHOWMINNOACTIVE : SW_SHOWNA) : SW_HIDE);
}

// The first start holds the session's mutex. A later one finds it held, lets the running program
// take the foreground, which a program started by the user may give, and asks it through its
// application window; that window may still be on its way, and is waited for a moment.
bool Win32Backend::claimSession() {
    session_ = CreateMutexW(nullptr, FALSE, kSessionMutex);
    if (!session_ || GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(session_);
    session_ = nullptr;
    constexpr int kTries = 50, kPause = 100;  // ms
    for (int attempt = 0; attempt < kTries; ++attempt) {
        for (HWND running = FindWindowExW(nullptr, nullptr, kAppClass, nullptr); running;
             running = FindWindowExW(nullptr, running, kAppClass, nullptr)) {
            if (running == app_) continue;
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            AllowSetForegroundWindow(process);
            PostMessageW(running, AnotherStartMessage(), 0, 0);
            return false;
        }
        Sleep(kPause);
    }
    return false;
}

bool Win32Backend::startMinimized() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if (!(startup.dwFlags & STARTF_USESHOWWINDOW)) return false;
    switch (startup.wShowWindow) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        return true;
    }
    return false;
}

// The windows hide with the application and come back with it; the core's Visible stays.
void Win32Backend::minimizeApplication() {
    minimized_ = true;
    giveIcons();
    SetWindowTextW(app_, Widen(Application->Title).c_str());
    for (const auto& [hwnd, control] : controls_)
        if (control == &control->Form() && IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_HIDE);
    ShowWindow(app_, SW_SHOWMINNOACTIVE);
}

void Win32Backend::restoreApplication() {
    minimized_ = false;
    ShowWindow(app_, SW_SHOWNOACTIVATE);
    if (!taskbarButton_) ShowWindow(app_, SW_HIDE);
    for (TForm* form : Application->Forms())
        if (form->Visible()) ShowWindow(HWND(form->native), SW_SHOWNA);
    if (lastActive_ && IsWindowVisible(lastActive_)) SetActiveWindow(lastActive_);
}

// ---------------------------------------------------------------- time

// Counts the time the machine slept, as Windows timers do.
int64_t Win32Backend::now() {
    return int64_t(GetTickCount64());
}

void Win32Backend::wakeAt(std::optional<int64_t> time) {
    wake_ = time;
    if (!time) {
        KillTimer(app_, kWakeTimer);
        return;
    }
    const int64_t wait = std::clamp<int64_t>(*time - now(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    SetTimer(app_, kWakeTimer, UINT(wait), nullptr);
}

// WM_TIMER may come early by a clock tick: wait on until the time has come.
void Win32Backend::onWakeTimer() {
    if (!wake_) return;
    if (now() < *wake_) {
        wakeAt(wake_);
        return;
    }
    KillTimer(app_, kWakeTimer);
    wake_.reset();
    Application->Wake();
}

// ---------------------------------------------------------------- the message loop

// No IsDialogMessage: the windows route their keys to the core themselves.
void Win32Backend::run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Backend::quit() {
    PostQuitMessage(0);
}

// ---------------------------------------------------------------- hints, boxes, sound

HWND Win32Backend::tooltip() {
    if (tooltip_) return tooltip_;
    const CommonControls controls(true);
    tooltip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, app_, nullptr, GetModuleHandleW(nullptr), nullptr);
    TTTOOLINFOW tool = HintTool(app_);
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, LPARAM(&tool));
    return tooltip_;
}

void Win32Backend::showHint(TControl& control, const std::string& text) {
    (void)control;
    hintText_ = Widen(text);
    TTTOOLINFOW tool = HintTool(app_);
    tool.lpszText = hintText_.data();
    const HWND tooltip = this->tooltip();
    SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, LPARAM(&tool));
    // Below the mouse pointer, clear of the cursor's picture.
    POINT at;
    GetCursorPos(&at);
    at.y += GetSystemMetrics(SM_CYCURSOR) * 2 / 3;
    SendMessageW(tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(tooltip, TTM_TRACKACTIVATE, TRUE, LPARAM(&tool));
}

void Win32Backend::hideHint() {
    if (!tooltip_) return;  // none shown yet
    TTTOOLINFOW tool = HintTool(app_);
    SendMessageW(tooltip_, TTM_TRACKACTIVATE, FALSE, LPARAM(&tool));
}

namespace {

// While a box that the program raised by itself comes up, nothing activates it: its window is
// kept here, to be announced once it is up.
bool holdingActivation = false;
HWND heldBox = nullptr;
HWND foregroundBefore = nullptr;  // where the user typed when it came

LRESULT CALLBACK HoldActivation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && holdingActivation) {
        wchar_t name[16] = L"";
        GetClassNameW(HWND(wParam), name, 16);
        if (std::wstring(name) == L"#32770") heldBox = HWND(wParam);  // the box's dialog class
        return 1;                                                     // refused
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

// Task-modal: the program's windows are disabled while it is open; its own message loop
// goes on dispatching, timers included. A box that answers no click or key of the user's comes
// up without activation, so that the keys typed in another program stay there, and raises an
// alert, which screen readers read out with its text; it is activated as any window once the
// user goes to it.
void Win32Backend::errorBox(const std::string& caption, const std::string& text, bool answersUser) {
    const CommonControls controls(true);  // its button, as the panel's look
    HHOOK hook = nullptr;
    if (!answersUser) {
        hook = SetWindowsHookExW(WH_CBT, HoldActivation, nullptr, GetCurrentThreadId());
        holdingActivation = hook != nullptr;
        heldBox = nullptr;
        foregroundBefore = GetForegroundWindow();
        // The first message that the box's own loop dispatches: the box is up by then.
        PostMessageW(app_, kBoxUp, 0, 0);
    }
    MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
    if (hook) UnhookWindowsHookEx(hook);
}

void Win32Backend::boxUp() {
    if (!holdingActivation) return;
    holdingActivation = false;
    // The box's refused activation may have taken the foreground from that window: it gets it back.
    if (foregroundBefore && IsWindow(foregroundBefore) && GetForegroundWindow() != foregroundBefore)
        SetForegroundWindow(foregroundBefore);
    if (heldBox) NotifyWinEvent(EVENT_SYSTEM_ALERT, heldBox, OBJID_CLIENT, CHILDID_SELF);
}

void Win32Backend::beep() {
    MessageBeep(MB_OK);
}
