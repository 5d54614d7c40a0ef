// The end-to-end test's eyes inside Wine: finds the program's windows by title (and class)
// and prints what the system knows of them. Run it in the program's Wine prefix and desktop.
//
//   wintool wait TITLE shown|hidden|gone TIMEOUT_MS [CLASS]  waits, then prints the window
//   wintool info TITLE [CLASS]                                prints the window
//   wintool children TITLE [CLASS]                            one line per child control
//   wintool post TITLE MESSAGE [WPARAM [LPARAM]] [CLASS]      posts a message (numbers)
//   wintool start TITLE PROGRAM TIMEOUT_MS [ARGUMENT]         starts PROGRAM, prints the ms
//                                                             to TITLE shown, then ends it
//   wintool run COMMAND_LINE                                  runs a command line as the system
//                                                             runs an uninstall entry's, waits,
//                                                             exits with its exit code
//   wintool type TITLE PROGRAM TIMEOUT_MS                     a screen reader's ear and a
//       person typing: a window of its own takes the keyboard, then PROGRAM starts; once TITLE
//       has raised its alert, "xyz" is typed; prints "alert ROLE NAME" for each alert, with
//       the role and name its accessible object gives, then "typed TEXT" as the window got it
//       and "foreground yes|no", whether that window still has the keyboard; then ends PROGRAM
//
// A window prints as: time_ms left top width height client_width client_height style exstyle
// visible active. A child prints as: class|text|left top right bottom (screen)|checked|visible.
// Exit code 1 when the window is not found in time.
#include <windows.h>

#include <oleacc.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/win32_gui/keyboard.h"
#include "tests/win32_gui/window_text.h"

namespace {

struct Query {
    std::wstring title, cls;
    HWND found = nullptr;
};

std::wstring Wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

// Prefers a visible window when several match.
HWND Find(const std::wstring& title, const std::wstring& cls) {
    Query query{title, cls};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto& q = *reinterpret_cast<Query*>(data);
            if (TextOf(hwnd) != q.title || (!q.cls.empty() && ClassOf(hwnd) != q.cls)) return TRUE;
            if (!q.found || IsWindowVisible(hwnd)) q.found = hwnd;
            return !IsWindowVisible(hwnd);
        },
        LPARAM(&query));
    return query.found;
}

long long UnixMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (long long)(ticks / 10000 - 11644473600000ULL);
}

void Print(HWND hwnd) {
    RECT window, client;
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    std::printf("%lld %ld %ld %ld %ld %ld %ld %08lx %08lx %d %d\n", UnixMs(), window.left, window.top,
                window.right - window.left, window.bottom - window.top, client.right, client.bottom,
                (unsigned long)GetWindowLongW(hwnd, GWL_STYLE), (unsigned long)GetWindowLongW(hwnd, GWL_EXSTYLE),
                IsWindowVisible(hwnd) ? 1 : 0, GetForegroundWindow() == hwnd ? 1 : 0);
}

std::vector<HWND> alerts;

void CALLBACK OnAlert(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    alerts.push_back(hwnd);
    IAccessible* accessible = nullptr;
    VARIANT self{};
    std::string role = "?", name = "?";
    if (SUCCEEDED(AccessibleObjectFromEvent(hwnd, DWORD(object), DWORD(child), &accessible, &self))) {
        VARIANT answer{};
        if (accessible->get_accRole(self, &answer) == S_OK && answer.vt == VT_I4) role = std::to_string(answer.lVal);
        BSTR text = nullptr;
        if (accessible->get_accName(self, &text) == S_OK) name = Narrow(text);
        SysFreeString(text);
        accessible->Release();
    }
    std::printf("alert %s %s\n", role.c_str(), name.c_str());
}

// Dispatches this thread's messages, the alerts' among them, for a while.
void Pump(DWORD ms) {
    const DWORD until = GetTickCount() + ms;
    while (LONG(GetTickCount() - until) < 0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

int Type(const std::wstring& title, const char* program, DWORD timeout) {
    CoInitialize(nullptr);
    const HWND edit = CreateWindowExW(0, L"Edit", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 60, nullptr,
                                      nullptr, nullptr, nullptr);
    SetForegroundWindow(edit);
    SetFocus(edit);
    SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, OnAlert, 0, 0, WINEVENT_OUTOFCONTEXT);
    std::wstring line = L"\"" + Wide(program) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 1;
    const DWORD deadline = GetTickCount() + timeout;
    HWND shown = nullptr;
    while (!(alerts.size() && (shown = Find(title, L"")) && IsWindowVisible(shown)) &&
           LONG(GetTickCount() - deadline) <= 0)
        Pump(10);
    if (shown) {
        TypeKeys("XYZ");
        Pump(300);
    }
    std::printf("typed %s\nforeground %s\n", Narrow(TextOf(edit)).c_str(),
                GetForegroundWindow() == edit && GetFocus() == edit ? "yes" : "no");
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return shown ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: wintool wait|info|children|post|start|type TITLE ... | wintool run COMMAND_LINE\n");
    return 2;
}

}  // namespace

int main(int, char**) {
    // The arguments as the system holds them, so that a title in any language arrives whole.
    int argc = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Narrow(wide[i]));
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "run") {
        // The line as it is, unsplit: a program's own parsing of its command line is what is tested.
        std::wstring line = Wide(argv[2]);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 1;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return int(code);
    }
    const std::wstring title = Wide(argv[2]);
    if (command == "wait" && argc >= 5) {
        const std::string state = argv[3];
        const std::wstring cls = argc > 5 ? Wide(argv[5]) : L"";
        const DWORD deadline = GetTickCount() + DWORD(std::atol(argv[4]));
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            const HWND hwnd = Find(title, cls);
            const bool visible = hwnd && IsWindowVisible(hwnd);
            if ((state == "shown" && visible) || (state == "hidden" && hwnd && !visible) ||
                (state == "gone" && !hwnd)) {
                if (hwnd)
                    Print(hwnd);
                else
                    std::printf("%lld gone\n", UnixMs());
                return 0;
            }
            if (LONG(GetTickCount() - deadline) > 0) return 1;
            Sleep(5);
        }
    }
    if (command == "type" && argc >= 5) return Type(title, argv[3], DWORD(std::atol(argv[4])));
    if (command == "start" && argc >= 5) {
        // Timed from inside Wine: a poll from outside would cost more than a start-up takes.
        std::wstring line = L"\"" + Wide(argv[3]) + L"\"";
        if (argc > 5) line += L" " + Wide(argv[5]);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        LARGE_INTEGER frequency, started, now;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&started);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 1;
        const DWORD deadline = GetTickCount() + DWORD(std::atol(argv[4]));
        HWND hwnd = nullptr;
        while (!((hwnd = Find(title, L"")) && IsWindowVisible(hwnd)) && LONG(GetTickCount() - deadline) <= 0) Sleep(1);
        QueryPerformanceCounter(&now);
        const bool shown = hwnd && IsWindowVisible(hwnd);
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (!shown) return 1;
        std::printf("%.1f\n", double(now.QuadPart - started.QuadPart) * 1000.0 / double(frequency.QuadPart));
        return 0;
    }
    const HWND hwnd =
        Find(title, command == "post" ? (argc > 6 ? Wide(argv[6]) : L"") : (argc > 3 ? Wide(argv[3]) : L""));
    if (!hwnd) return 1;
    if (command == "info") {
        Print(hwnd);
    } else if (command == "children") {
        for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT rect;
            GetWindowRect(child, &rect);
            const LRESULT checked = SendMessageW(child, BM_GETCHECK, 0, 0);
            std::printf("%s|%s|%ld %ld %ld %ld|%d|%d\n", Narrow(ClassOf(child)).c_str(), Narrow(TextOf(child)).c_str(),
                        rect.left, rect.top, rect.right, rect.bottom,
                        ClassOf(child) == L"Button" && checked == BST_CHECKED ? 1 : 0, IsWindowVisible(child) ? 1 : 0);
        }
    } else if (command == "post" && argc >= 4) {
        PostMessageW(hwnd, UINT(std::strtoul(argv[3], nullptr, 0)),
                     argc > 4 ? WPARAM(std::strtoull(argv[4], nullptr, 0)) : 0,
                     argc > 5 ? LPARAM(std::strtoll(argv[5], nullptr, 0)) : 0);
    } else {
        return Usage();
    }
    return 0;
}
