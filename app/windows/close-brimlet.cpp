// close-brimlet.exe: what both packages run before they replace or remove the program's files.
// It asks every running Brimlet in the session, whoever started it, to end as at log-off (the
// close request that Windows' Restart Manager makes too), so that each one saves and exits;
// then waits for their processes to end. Exit code 0 when none is left, 1 otherwise.
#include <windows.h>

#include <vector>

namespace {

// The class of the program's hidden application window, one per running program.
constexpr wchar_t kAppClass[] = L"BrimletApp";
constexpr UINT kAnswerMs = 5000;  // for each message; a program that does not answer is hung
constexpr DWORD kExitMs = 10000;  // for all the processes that agreed to end to do so

std::vector<HWND> RunningPrograms() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM found) -> BOOL {
            wchar_t name[32];
            if (GetClassNameW(hwnd, name, 32) && lstrcmpW(name, kAppClass) == 0)
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(hwnd);
            return TRUE;
        },
        LPARAM(&windows));
    return windows;
}

}  // namespace

int main() {
    bool allEnded = true;
    std::vector<HANDLE> ending;
    for (HWND app : RunningPrograms()) {
        DWORD id = 0;
        GetWindowThreadProcessId(app, &id);
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
        DWORD_PTR agreed = 0;
        if (process &&
            SendMessageTimeoutW(app, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, kAnswerMs,
                                &agreed) &&
            agreed) {
            SendMessageTimeoutW(app, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, kAnswerMs, nullptr);
            ending.push_back(process);
            continue;
        }
        allEnded = false;
        if (process) CloseHandle(process);
    }
    const DWORD deadline = GetTickCount() + kExitMs;
    for (HANDLE process : ending) {
        const LONG left = LONG(deadline - GetTickCount());
        allEnded = WaitForSingleObject(process, DWORD(left > 0 ? left : 0)) == WAIT_OBJECT_0 && allEnded;
        CloseHandle(process);
    }
    return allEnded ? 0 : 1;
}
