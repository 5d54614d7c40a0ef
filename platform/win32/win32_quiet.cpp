// Where Windows asks for quiet. Each source is looked up at run time, so that the program loads
// and runs where one is missing (Focus Assist's state under Wine, say):
// - the shell's notification state: away or locked, busy, a full-screen Direct3D program, a
//   presentation, a full-screen store app; not the first hour's "quiet time". Windows tells
//   nobody when it changes: the core asks when a reminder falls due, and while one waits;
// - Focus Assist and do-not-disturb: the WNF state that the shell keeps for it, which tells of
//   its changes. It is not documented, hence looked up and left alone where it is missing.
// The session's lock and unlock come to the application window (WM_WTSSESSION_CHANGE).
#include <utility>

#include "platform/win32/win32_backend.h"

namespace {

QuietSources nextSources;

// The shell's answers that ask for quiet; QUNS_QUIET_TIME (6) and QUNS_ACCEPTS_NOTIFICATIONS
// (5) do not.
bool QuietState(int state) {
    switch (state) {
    case 1:  // not present: the screen saver, the lock, fast user switching
    case 2:  // busy: a full-screen program
    case 3:  // a full-screen Direct3D program
    case 4:  // presentation mode
    case 7:  // a full-screen store app
        return true;
    }
    return false;
}

// Focus Assist's active profile: 0 off, 1 priority only, 2 alarms only.
constexpr uint64_t kQuietHoursProfile = 0x0D83063EA3BF1C75ull;

using NtQueryWnfStateData = LONG(NTAPI*)(const uint64_t* state, const void* type, const void* scope, ULONG* stamp,
                                         void* buffer, ULONG* size);
using WnfCallback = LONG(NTAPI*)(uint64_t state, ULONG stamp, void* type, void* context, const void* buffer,
                                 ULONG size);
using RtlSubscribeWnfStateChangeNotification = LONG(NTAPI*)(void** subscription, uint64_t state, ULONG stamp,
                                                            WnfCallback callback, void* context, const void* type,
                                                            ULONG group, ULONG unknown);

template <class Function>
Function Find(const wchar_t* library, const char* name, bool load) {
    HMODULE module = load ? LoadLibraryW(library) : GetModuleHandleW(library);
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

std::function<void()>* focusAssistChanged = nullptr;  // for the subscription's callback

LONG NTAPI OnFocusAssistChange(uint64_t, ULONG, void*, void*, const void*, ULONG) {
    if (focusAssistChanged) (*focusAssistChanged)();
    return 0;
}

}  // namespace

QuietSources SystemQuietSources() {
    QuietSources sources;
    sources.userNotificationState = []() -> std::optional<int> {
        // shell32 is loaded the first time a reminder asks, not at the start.
        using Query = HRESULT(WINAPI*)(int*);
        static const auto query = Find<Query>(L"shell32.dll", "SHQueryUserNotificationState", true);
        int state = 0;
        if (!query || FAILED(query(&state))) return std::nullopt;
        return state;
    };
    sources.focusAssist = []() -> std::optional<uint32_t> {
        static const auto query = Find<NtQueryWnfStateData>(L"ntdll.dll", "NtQueryWnfStateData", false);
        if (!query) return std::nullopt;
        ULONG stamp = 0, size = sizeof(uint32_t);
        uint32_t profile = 0;
        if (query(&kQuietHoursProfile, nullptr, nullptr, &stamp, &profile, &size) < 0) return std::nullopt;
        return size >= sizeof profile ? profile : 0;
    };
    sources.watchFocusAssist = [](std::function<void()> changed) {
        const auto subscribe =
            Find<RtlSubscribeWnfStateChangeNotification>(L"ntdll.dll", "RtlSubscribeWnfStateChangeNotification", false);
        if (!subscribe) return false;
        static std::function<void()> callback;
        callback = std::move(changed);
        focusAssistChanged = &callback;
        void* subscription = nullptr;
        ULONG stamp = 0, size = 0;
        // From the change now in force on, so that the first call tells of a change to come.
        if (const auto query = Find<NtQueryWnfStateData>(L"ntdll.dll", "NtQueryWnfStateData", false))
            query(&kQuietHoursProfile, nullptr, nullptr, &stamp, nullptr, &size);
        return subscribe(&subscription, kQuietHoursProfile, stamp, OnFocusAssistChange, nullptr, nullptr, 0, 0) >= 0;
    };
    sources.watchSessionLock = [](HWND window) {
        using Register = BOOL(WINAPI*)(HWND, DWORD);
        const auto registerFor = Find<Register>(L"wtsapi32.dll", "WTSRegisterSessionNotification", true);
        constexpr DWORD kThisSession = 0;  // NOTIFY_FOR_THIS_SESSION
        return registerFor && registerFor(window, kThisSession);
    };
    return sources;
}

void UseQuietSources(QuietSources sources) {
    nextSources = std::move(sources);
}

void Win32Backend::watchQuiet() {
    quiet_ = std::exchange(nextSources, {});
    if (!quiet_.userNotificationState) quiet_ = SystemQuietSources();
    // Focus Assist's word comes on a thread of the system's: it goes on to the program's own.
    const HWND app = app_;
    focusAssistWatched_ =
        quiet_.watchFocusAssist && quiet_.watchFocusAssist([app] { PostMessageW(app, kQuietMessage, 0, 0); });
    if (quiet_.watchSessionLock) quiet_.watchSessionLock(app_);
}

DesktopQuiet Win32Backend::quiet() {
    const std::optional<int> state = quiet_.userNotificationState ? quiet_.userNotificationState() : std::nullopt;
    const std::optional<uint32_t> focusAssist = focusAssistWatched_ ? quiet_.focusAssist() : std::nullopt;
    const bool on = sessionLocked_ || (state && QuietState(*state)) || (focusAssist && *focusAssist != 0);
    // The shell's state changes without a word.
    return {on, state.has_value()};
}

void Win32Backend::sessionChanged(WPARAM change) {
    constexpr WPARAM kLock = 0x7, kUnlock = 0x8;  // WTS_SESSION_LOCK, WTS_SESSION_UNLOCK
    if (change != kLock && change != kUnlock) return;
    sessionLocked_ = change == kLock;
    Application->QuietChanged();
}
