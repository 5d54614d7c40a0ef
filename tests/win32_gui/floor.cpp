// The Win32 floors: the least that a Win32 program can show, one bare 191 x 25 popup window and
// nothing else; or, with the argument "text", the same popup showing "Brimlet Now !" in the
// banner's face and size (bold Tahoma, 19 pixels high), its font made before the show as any
// text's is. bench.sh holds the program's start-up against both.
#include <windows.h>

#include <cwchar>

namespace {

HFONT textFont = nullptr;  // none: the bare floor

LRESULT CALLBACK FloorProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT:
        if (textFont) {
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(hwnd, &paint);
            RECT rect;
            GetClientRect(hwnd, &rect);
            SelectObject(dc, textFont);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 0));
            DrawTextW(dc, L"Brimlet Now !", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint(hwnd, &paint);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int show) {
    const bool text = std::wcscmp(arguments, L"text") == 0;
    if (text)
        textFont = CreateFontW(-19, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = FloorProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = text ? CreateSolidBrush(RGB(0, 0, 255)) : HBRUSH(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"Win32Floor";
    RegisterClassW(&windowClass);
    const HWND window = CreateWindowExW(0, L"Win32Floor", L"Win32 floor", WS_POPUP, 100, 100, 191, 25, nullptr, nullptr,
                                        instance, nullptr);
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
