// The Win32 backend under Wine: the program's real windows built from its layouts, driven
// by posted mouse and key messages, on the real clock. The behaviour itself is tested on
// the fake backend; here, that the native side delivers it.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Brimlet.h"
#include "platform/backend.h"
#include "platform/win32/win32_backend.h"
#include "tests/win32/registry_fixture_win32.h"
#include "tests/win32_gui/keyboard.h"
#include "tests/win32_gui/window_text.h"
#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

namespace {

HWND Hwnd(const TControl& control) {
    return HWND(control.native);
}

HWND Hwnd(TForm* form, const std::string& control) {
    return Hwnd(*form->FindControl(control));
}

SIZE ClientSize(HWND hwnd) {
    RECT rect;
    GetClientRect(hwnd, &rect);
    return {rect.right, rect.bottom};
}

SIZE WindowSize(HWND hwnd) {
    RECT rect;
    GetWindowRect(hwnd, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Set when the program's quit message has come: it is left for the program's own loop.
bool quitPosted = false;

// Dispatches the program's messages until done() or the timeout; false on timeout.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() > deadline) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitPosted = true;
                PostQuitMessage(int(message.wParam));
                return done();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

void Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

void PostClick(HWND hwnd, int x, int y) {
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void PostKey(WPARAM key) {
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
    PostMessageW(GetFocus(), WM_KEYUP, key, 0xC0000001);
}

std::function<void()> theSession;

void CALLBACK RunSession(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    const auto session = std::move(theSession);
    session();
    Application->Terminate();
}

class NativeWindows : public ::testing::Test {
protected:
    void SetUp() override {
        store.reset();
        // Silent: the sound is the core's, and tested there.
        store.put(regtest::kSettingsKey, "Delay", Dword(2));
        store.put(regtest::kSettingsKey, "Sound", Dword(0));
        DelayCode = 0;
        SoundFlag = 0;
    }
    void TearDown() override { store.reset(); }

    // Runs the whole program; the session runs inside its message loop, and the program
    // ends after it unless the session ended it.
    static int RunProgram(std::function<void()> session) {
        quitPosted = false;
        theSession = std::move(session);
        SetTimer(nullptr, 0, USER_TIMER_MINIMUM, RunSession);
        return Brimlet();
    }

    static HWND Popup() { return Hwnd(*Form2); }
    static HWND Panel() { return Hwnd(*Form1); }
    static HWND Label() { return Hwnd(Form2, "Label1"); }

    // A click on the popup's label, and the panel it brings up.
    static void OpenPanel() {
        PostClick(Label(), 60, 12);
        ASSERT_TRUE(PumpUntil([] { return IsWindowVisible(Panel()) != FALSE; }));
    }

    regtest::Win32RegistryFixture store;
};

TEST_F(NativeWindows, WindowsAreBuiltFromTheLayouts) {
    RunProgram([] {
        // At start-up only the popup shows, centred on the screen, with the taskbar button.
        const HWND app = GetWindow(Popup(), GW_OWNER);
        EXPECT_TRUE(IsWindowVisible(Popup()));
        EXPECT_FALSE(IsWindowVisible(Panel()));
        EXPECT_TRUE(IsWindowVisible(app));
        RECT popup;
        GetWindowRect(Popup(), &popup);
        EXPECT_EQ(popup.left, (GetSystemMetrics(SM_CXSCREEN) - 191) / 2);
        EXPECT_EQ(popup.top, (GetSystemMetrics(SM_CYSCREEN) - 25) / 2);

        // The panel and About are made at their first show, with what the core set meanwhile.
        Form1->SetVisible(true);
        Form3->SetVisible(true);
        struct Expected {
            TForm* form;
            const wchar_t* caption;
            SIZE size;
            bool outer;  // size is the whole window's, else the client area's
            DWORD styles, notStyles, exStyles;
        };
        // clang-format off
        const Expected windows[] = {
            {Form2, L"Quorwick-Software", {191, 25}, false, WS_POPUP, WS_CAPTION | WS_THICKFRAME, WS_EX_TOPMOST},
            {Form1, L"Brimlet - Control Panel", {417, 201}, false, WS_CAPTION | WS_SYSMENU,
             WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_DLGMODALFRAME},
            {Form3, L"About Brimlet", {544, 361}, true,
             WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0, 0},
        };
        // clang-format on
        for (const Expected& expected : windows) {
            SCOPED_TRACE(expected.form->Name());
            const HWND hwnd = Hwnd(*expected.form);
            EXPECT_EQ(TextOf(hwnd), expected.caption);
            const SIZE size = expected.outer ? WindowSize(hwnd) : ClientSize(hwnd);
            EXPECT_EQ(size.cx, expected.size.cx);
            EXPECT_EQ(size.cy, expected.size.cy);
            const DWORD style = DWORD(GetWindowLongW(hwnd, GWL_STYLE)),
                        exStyle = DWORD(GetWindowLongW(hwnd, GWL_EXSTYLE));
            EXPECT_EQ(style & expected.styles, expected.styles);
            EXPECT_EQ(style & expected.notStyles, 0u);
            EXPECT_EQ(exStyle & expected.exStyles, expected.exStyles);
            EXPECT_EQ(exStyle & WS_EX_TOPMOST, expected.form == Form2 ? DWORD(WS_EX_TOPMOST) : 0u);
            // One owner for all, so the application has one taskbar button.
            EXPECT_EQ(GetWindow(hwnd, GW_OWNER), app);
            // The dialog frame shows no icon; the others show the program's.
            const bool icon = SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0) != 0;
            EXPECT_EQ(icon, expected.form != Form1);
        }
        EXPECT_EQ(TextOf(app), L"Brimlet");
        EXPECT_NE(SendMessageW(app, WM_GETICON, ICON_BIG, 0), 0);
        // The taskbar button's menu: Restore, Minimize and Close.
        const HMENU menu = GetSystemMenu(app, FALSE);
        for (UINT command : {SC_RESTORE, SC_MINIMIZE, SC_CLOSE})
            EXPECT_NE(GetMenuState(menu, command, MF_BYCOMMAND), UINT(-1));
        for (UINT command : {SC_MOVE, SC_SIZE, SC_MAXIMIZE})
            EXPECT_EQ(GetMenuState(menu, command, MF_BYCOMMAND), UINT(-1));

        // The hand over the whole popup, label included.
        for (const HWND part : {Label(), Popup()}) {
            SendMessageW(part, WM_SETCURSOR, WPARAM(part), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
        }
        Form3->SetVisible(false);

        // Real controls, in their parents' places, in the window's font.
        const HWND apply = Hwnd(Form1, "Button1"), on = Hwnd(Form1, "RadioButton6");
        EXPECT_EQ(ClassOf(apply), L"Button");
        SIZE ideal{};  // asked of the common controls' buttons of version 6 only
        EXPECT_TRUE(SendMessageW(apply, BCM_GETIDEALSIZE, 0, LPARAM(&ideal)));
        EXPECT_EQ(GetWindowLongW(apply, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(GetWindowLongW(on, GWL_STYLE) & BS_TYPEMASK, BS_RADIOBUTTON);
        // The checks are the core's, as the settings set them: "30 mins" and "Off".
        EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton2"), BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton7"), BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(SendMessageW(on, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        RECT onRect;
        GetWindowRect(on, &onRect);
        MapWindowPoints(nullptr, Panel(), reinterpret_cast<POINT*>(&onRect), 2);
        EXPECT_EQ(onRect.left, 296 + 40);  // GroupBox1 + its own offset
        EXPECT_EQ(onRect.top, 56 + 24);
        LOGFONTW font{};
        GetObjectW(HFONT(SendMessageW(apply, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
        EXPECT_EQ(font.lfHeight, -11);
    });
}

TEST_F(NativeWindows, ClicksOnThePopupReachTheLabelAndTheWindow) {
    RunProgram([] {
        // The label has its own hit rectangle; the margins are the window's.
        EXPECT_EQ(ChildWindowFromPoint(Popup(), POINT{60, 12}), Label());
        EXPECT_EQ(ChildWindowFromPoint(Popup(), POINT{3, 12}), Popup());
        OpenPanel();
        EXPECT_TRUE(Form1->Visible());
        EXPECT_TRUE(IsWindowVisible(Popup()));

        Form1->SetVisible(false);
        PostClick(Popup(), 3, 12);
        EXPECT_TRUE(PumpUntil([] { return IsWindowVisible(Panel()) != FALSE; }));
    });
}

TEST_F(NativeWindows, ADoubleClickHidesThePopupAndThePanel) {
    RunProgram([] {
        const HWND app = GetWindow(Popup(), GW_OWNER);
        PostClick(Label(), 60, 12);
        PostMessageW(Label(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, 12));
        PostMessageW(Label(), WM_LBUTTONUP, 0, MAKELPARAM(60, 12));
        EXPECT_TRUE(PumpUntil([] { return !IsWindowVisible(Popup()) && !Form1->Visible(); }));
        EXPECT_FALSE(IsWindowVisible(Panel()));
        EXPECT_FALSE(Form2->Visible());
        // No window left: no taskbar button.
        EXPECT_FALSE(IsWindowVisible(app));
    });
}

TEST_F(NativeWindows, KeysOnThePanelActAsInADialog) {
    RunProgram([this] {
        OpenPanel();
        // The focus starts on the checked delay button; an arrow moves it, and the check.
        EXPECT_EQ(GetFocus(), Hwnd(Form1, "RadioButton2"));
        PostKey(VK_DOWN);
        EXPECT_TRUE(PumpUntil([] { return GetFocus() == Hwnd(Form1, "RadioButton3"); }));
        EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton3"), BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton2"), BM_GETCHECK, 0, 0), BST_UNCHECKED);

        // Esc closes nothing.
        PostKey(VK_ESCAPE);
        Pump(200);
        EXPECT_TRUE(IsWindowVisible(Panel()));

        // A letter key presses its button and leaves the focus where it was: B alone on the
        // focused Close, then Alt+B on a radio button, each pressing About; Enter on About's
        // focused OK hides it again.
        const auto pressAbout = [](UINT message, const char* focus) {
            SCOPED_TRACE(focus);
            PostMessageW(GetFocus(), message, 'b', message == WM_SYSCHAR ? 1 << 29 : 1);
            EXPECT_TRUE(PumpUntil([] { return IsWindowVisible(Hwnd(*Form3)) != FALSE; }));
            EXPECT_EQ(GetFocus(), Hwnd(Form3, "Button1"));
            PostKey(VK_RETURN);
            EXPECT_TRUE(PumpUntil([] { return !IsWindowVisible(Hwnd(*Form3)); }));
            EXPECT_TRUE(PumpUntil([] { return GetActiveWindow() == Panel(); }));
            EXPECT_EQ(GetFocus(), Hwnd(Form1, focus));
        };
        PostKey(VK_TAB);
        PostKey(VK_TAB);
        EXPECT_TRUE(PumpUntil([] { return GetFocus() == Hwnd(Form1, "Button2"); }));
        pressAbout(WM_CHAR, "Button2");

        // Tab goes on from About to the sound buttons.
        PostKey(VK_TAB);
        PostKey(VK_TAB);
        EXPECT_TRUE(PumpUntil([] { return GetFocus() == Hwnd(Form1, "RadioButton7"); }));
        pressAbout(WM_SYSCHAR, "RadioButton7");

        // Enter there presses Apply, the default button: the panel hides and saves.
        PostKey(VK_RETURN);
        EXPECT_TRUE(PumpUntil([] { return !IsWindowVisible(Panel()); }));
        EXPECT_EQ(DelayCode, 3);
        EXPECT_EQ(store.get(regtest::kSettingsKey, "Delay"), Dword(3));
    });
}

TEST_F(NativeWindows, ButtonClicksAndCloseOnTheTaskbarEndTheProgram) {
    // "Close" on the taskbar button closes the main window; the open panel saves on the
    // way out, writing only what the user applied, so a value changed behind its back stays.
    EXPECT_EQ(RunProgram([this] {
                  OpenPanel();
                  // A click on a native radio button reaches the core, which checks it.
                  SendMessageW(Hwnd(Form1, "RadioButton6"), BM_CLICK, 0, 0);
                  EXPECT_TRUE(static_cast<TRadioButton*>(Form1->FindControl("RadioButton6"))->Checked());
                  EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton7"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
                  store.put(regtest::kSettingsKey, "Delay", Dword(5));
                  PostMessageW(GetWindow(Popup(), GW_OWNER), WM_CLOSE, 0, 0);
                  EXPECT_TRUE(PumpUntil([] { return quitPosted; })) << "the program went on";
              }),
              0);
    EXPECT_EQ(store.get(regtest::kSettingsKey, "Delay"), Dword(5));
    EXPECT_EQ(store.get(regtest::kSettingsKey, "Sound"), Dword(0));
}

TEST_F(NativeWindows, ASettingFixedByPolicyIsDrawnDisabledAndTakesNoClick) {
    store.setPolicy(regtest::kPolicyKey, {{"Sound", Dword(1)}});
    RunProgram([] {
        OpenPanel();
        EXPECT_FALSE(IsWindowEnabled(Hwnd(Form1, "RadioButton6")));
        EXPECT_FALSE(IsWindowEnabled(Hwnd(Form1, "RadioButton7")));
        EXPECT_TRUE(IsWindowEnabled(Hwnd(Form1, "RadioButton1")));
        EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton6"), BM_GETCHECK, 0, 0), BST_CHECKED);
        SendMessageW(Hwnd(Form1, "RadioButton7"), BM_CLICK, 0, 0);
        Pump(100);
        EXPECT_TRUE(Form1->RadioButton6.Checked());
        EXPECT_EQ(SendMessageW(Hwnd(Form1, "RadioButton7"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    });
}

TEST_F(NativeWindows, HintsShowInATooltipWhileTheMouseRests) {
    RunProgram([] {
        OpenPanel();
        const HWND apply = Hwnd(Form1, "Button1");
        PostMessageW(apply, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
        HWND tooltip = nullptr;
        EXPECT_TRUE(PumpUntil([&] {
            tooltip = FindWindowW(TOOLTIPS_CLASSW, nullptr);
            return tooltip && IsWindowVisible(tooltip);
        }));
        ASSERT_TRUE(tooltip);
        wchar_t text[64] = L"";
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = GetWindow(Popup(), GW_OWNER);
        tool.uId = 1;
        tool.lpszText = text;
        SendMessageW(tooltip, TTM_GETTEXTW, 64, LPARAM(&tool));
        EXPECT_STREQ(text, L"Apply and continue ...");
        EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(tooltip); }, kHintHidePause + 2000));
    });
}

TEST_F(NativeWindows, TheWakeUpComesOnTime) {
    RunProgram([] {
        std::vector<int64_t> ticks;
        const int64_t start = Application->backend().now();
        TTimer timer(
            *Application, [&] { ticks.push_back(Application->backend().now()); }, 50, true);
        ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 4; }, 3000));
        // Never early; late by no more than a loaded machine's scheduling.
        for (size_t tick = 0; tick < ticks.size(); ++tick) {
            const int64_t due = start + 50 * int64_t(tick + 1);
            EXPECT_GE(ticks[tick], due) << "tick " << tick;
            EXPECT_LT(ticks[tick], due + 200) << "tick " << tick;
        }
        // The clock is the system's tick count, which goes on while the machine sleeps.
        EXPECT_NEAR(double(Application->backend().now()), double(GetTickCount64()), 20);
    });
}

// What a screen reader is told of a window or control: its role, name, description and key.
struct Told {
    long role = -1;
    std::wstring name, description, shortcut;
};

Told AskScreenReaderFacts(HWND hwnd) {
    Told told;
    IAccessible* object = nullptr;
    if (FAILED(
            AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&object))))
        return told;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    if (object->get_accRole(self, &role) == S_OK && role.vt == VT_I4) told.role = role.lVal;
    const auto text = [&](HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
        BSTR answer = nullptr;
        (object->*get)(self, &answer);
        std::wstring value = answer ? answer : L"";
        SysFreeString(answer);
        return value;
    };
    told.name = text(&IAccessible::get_accName);
    told.description = text(&IAccessible::get_accDescription);
    told.shortcut = text(&IAccessible::get_accKeyboardShortcut);
    object->Release();
    return told;
}

// A radio button's group as screen readers find it in a dialog: the nearest group box before
// it in the system's list whose bounds hold it.
HWND GroupOf(HWND radio) {
    RECT own, frame;
    GetWindowRect(radio, &own);
    for (HWND before = GetWindow(radio, GW_HWNDPREV); before; before = GetWindow(before, GW_HWNDPREV)) {
        if ((GetWindowLongW(before, GWL_STYLE) & BS_TYPEMASK) != BS_GROUPBOX || ClassOf(before) != L"Button") continue;
        GetWindowRect(before, &frame);
        if (own.left >= frame.left && own.top >= frame.top && own.right <= frame.right && own.bottom <= frame.bottom)
            return before;
    }
    return nullptr;
}

// What each window tells a screen reader: the window, then its controls in the order the
// system lists them, which is the order they are read in. Long texts by their beginning.
TEST_F(NativeWindows, EachWindowTellsAScreenReaderWhatItShows) {
    struct Row {
        long role;
        const wchar_t* name;
        const wchar_t* description = L"";
        const wchar_t* shortcut = L"";
        const wchar_t* group = nullptr;  // a radio button's
    };
    const wchar_t* banner = L"Click to change timing...";
    const struct {
        const char* form;
        std::vector<Row> rows;
    } windows[] = {
        {"Form2", {{ROLE_SYSTEM_ALERT, L"Brimlet Now !", banner}, {ROLE_SYSTEM_STATICTEXT, L"Brimlet Now !", banner}}},
        {"Form1",
         {{ROLE_SYSTEM_DIALOG, L"Brimlet - Control Panel"},
          {ROLE_SYSTEM_GROUPING, L""},
          {ROLE_SYSTEM_GROUPING, L"Select Delay", L"", L"Alt+S"},
          {ROLE_SYSTEM_RADIOBUTTON, L"15 mins", L"", L"Alt+S", L"Select Delay"},
          {ROLE_SYSTEM_RADIOBUTTON, L"30 mins", L"", L"Alt+S", L"Select Delay"},
          {ROLE_SYSTEM_RADIOBUTTON, L"45 mins", L"", L"Alt+S", L"Select Delay"},
          {ROLE_SYSTEM_RADIOBUTTON, L"60 mins", L"", L"Alt+S", L"Select Delay"},
          {ROLE_SYSTEM_RADIOBUTTON, L"90 mins", L"", L"Alt+S", L"Select Delay"},
          {ROLE_SYSTEM_PUSHBUTTON, L"Close", L"Exit Program", L"Alt+C"},
          {ROLE_SYSTEM_PUSHBUTTON, L"Apply", L"Apply and continue ...", L"Alt+A"},
          {ROLE_SYSTEM_GROUPING, L""},
          {ROLE_SYSTEM_GROUPING, L"Sound", L"", L"Alt+O"},
          {ROLE_SYSTEM_RADIOBUTTON, L"On", L"", L"Alt+O", L"Sound"},
          {ROLE_SYSTEM_RADIOBUTTON, L"Off", L"", L"Alt+O", L"Sound"},
          {ROLE_SYSTEM_STATICTEXT, L"Click Apply Button to Allow"},
          {ROLE_SYSTEM_PUSHBUTTON, L"About", L"", L"Alt+B"},
          {ROLE_SYSTEM_STATICTEXT, L"Ver.1.2       Quorwick-Software         www."}}},
        {"Form3",
         {{ROLE_SYSTEM_DIALOG, L"About Brimlet"},
          {ROLE_SYSTEM_PANE, L""},
          {ROLE_SYSTEM_STATICTEXT, L"Brimlet Now!"},
          {ROLE_SYSTEM_STATICTEXT, L"Why? "},
          {ROLE_SYSTEM_STATICTEXT, L"Everyone knows"},
          {ROLE_SYSTEM_STATICTEXT, L"Adjust the Delay"},
          {ROLE_SYSTEM_STATICTEXT, L"Click Apply to set"},
          {ROLE_SYSTEM_STATICTEXT, L"Keep Brimlet running"},
          {ROLE_SYSTEM_PUSHBUTTON, L"OK", L"", L"Alt+O"}}},
    };
    RunProgram([&] {
        Form1->SetVisible(true);
        Form3->SetVisible(true);
        for (const auto& window : windows) {
            SCOPED_TRACE(window.form);
            TForm* form = nullptr;
            for (TForm* made : Application->Forms())
                if (made->Name() == window.form) form = made;
            std::vector<HWND> listed{Hwnd(*form)};
            // A control that is not shown (the panel's note while no save is pending) is not read.
            for (HWND child = GetWindow(listed[0], GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                if (GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) listed.push_back(child);
            ASSERT_EQ(listed.size(), window.rows.size());
            for (size_t at = 0; at < listed.size(); ++at) {
                const Row& row = window.rows[at];
                SCOPED_TRACE(testing::Message() << "row " << at << " " << TextOf(listed[at]));
                const Told told = AskScreenReaderFacts(listed[at]);
                EXPECT_EQ(told.role, row.role);
                EXPECT_EQ(told.name.substr(0, wcslen(row.name)), row.name);
                EXPECT_EQ(told.name.empty(), !*row.name);
                EXPECT_EQ(told.description.substr(0, wcslen(row.description)), row.description);
                EXPECT_EQ(told.description.empty(), !*row.description) << "a window's text is its controls'";
                EXPECT_EQ(told.shortcut, row.shortcut);
                if (row.group) {
                    EXPECT_EQ(AskScreenReaderFacts(GroupOf(listed[at])).name, row.group);
                }
            }
        }
        // The labels are the system's static text; the heading and the paragraphs read in order.
        EXPECT_EQ(ClassOf(Hwnd(Form3, "Label3")), L"Static");
        // The panel's note comes and goes with a pending save, read as static text while shown.
        Form1->Label3.SetShown(true);
        EXPECT_TRUE(IsWindowVisible(Hwnd(Form1, "Label3")));
        const Told note = AskScreenReaderFacts(Hwnd(Form1, "Label3"));
        EXPECT_EQ(note.role, ROLE_SYSTEM_STATICTEXT);
        EXPECT_EQ(note.name, L"The settings are not saved yet; Brimlet tries again.");
        Form1->Label3.SetShown(false);
        EXPECT_FALSE(IsWindowVisible(Hwnd(Form1, "Label3")));
        // A frame's key takes the focus to its group's checked button.
        PostMessageW(Hwnd(*Form1), WM_SYSCHAR, 'o', 1 << 29);
        EXPECT_TRUE(PumpUntil([] { return GetFocus() == Hwnd(Form1, "RadioButton7"); }));
        PostMessageW(GetFocus(), WM_SYSCHAR, 's', 1 << 29);
        EXPECT_TRUE(PumpUntil([] { return GetFocus() == Hwnd(Form1, "RadioButton2"); }));
    });
}

// A dark high-contrast theme: the text on what the layouts colour stays readable, drawn in
// black or white where the theme's own colour would not read.
TEST_F(NativeWindows, FixedColoursKeepTheirTextReadableUnderADarkTheme) {
    const int elements[] = {COLOR_BTNFACE, COLOR_WINDOWTEXT};
    const COLORREF dark[] = {RGB(0, 0, 0), RGB(255, 255, 255)};
    const COLORREF saved[] = {GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_WINDOWTEXT)};
    SetSysColors(2, elements, dark);
    // The colours drawn in a label's picture, by how many pixels have each.
    const auto drawn = [](HWND label) {
        RECT rect;
        GetClientRect(label, &rect);
        const HDC screen = GetDC(nullptr), dc = CreateCompatibleDC(screen);
        const HBITMAP picture = CreateCompatibleBitmap(screen, rect.right, rect.bottom);
        const HGDIOBJ old = SelectObject(dc, picture);
        SendMessageW(label, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT);
        std::map<COLORREF, int> counts;
        for (int y = 0; y < rect.bottom; ++y)
            for (int x = 0; x < rect.right; ++x) ++counts[GetPixel(dc, x, y)];
        SelectObject(dc, old);
        DeleteObject(picture);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return counts;
    };
    RunProgram([&] {
        Form1->SetVisible(true);
        Form3->SetVisible(true);
        // The version line: the theme's white text on the layout's yellow becomes black.
        auto version = drawn(Hwnd(Form1, "Label2"));
        EXPECT_GT(version[RGB(255, 255, 0)], 0);
        EXPECT_GT(version[RGB(0, 0, 0)], 0);
        EXPECT_EQ(version[RGB(255, 255, 255)], 0);
        // About's blue heading: the theme's black around it becomes white.
        auto heading = drawn(Hwnd(Form3, "Label1"));
        EXPECT_GT(heading[RGB(0, 0, 255)], 0);
        EXPECT_GT(heading[RGB(255, 255, 255)], 0);
        EXPECT_EQ(heading[RGB(0, 0, 0)], 0);
    });
    SetSysColors(2, elements, saved);
}

// A screen reader's hook for alerts, in this process: the windows that raised one.
std::vector<HWND> alerts;
void CALLBACK OnAlert(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF) alerts.push_back(hwnd);
}

// The person types in another window; the banner comes up over it at start-up and again
// later, raising its alert each time, and every key still reaches that window.
TEST_F(NativeWindows, TheBannerRaisesItsAlertAtEachShowAndLeavesTheKeyboardWhereItWas) {
    const HWND typist = CreateWindowExW(0, L"Edit", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 60, nullptr,
                                        nullptr, nullptr, nullptr);
    SetForegroundWindow(typist);
    SetFocus(typist);
    ASSERT_EQ(GetFocus(), typist);
    alerts.clear();
    const HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, OnAlert, 0, 0, WINEVENT_OUTOFCONTEXT);
    RunProgram([typist] {
        ASSERT_TRUE(PumpUntil([] { return alerts.size() == 1; })) << "the banner at start-up";
        EXPECT_EQ(alerts[0], Popup());
        const Told told = AskScreenReaderFacts(alerts[0]);
        EXPECT_EQ(told.role, ROLE_SYSTEM_ALERT);
        EXPECT_EQ(told.name, L"Brimlet Now !");
        TypeKeys("XYZ");
        EXPECT_TRUE(PumpUntil([typist] { return TextOf(typist) == L"xyz"; })) << "typed: " << TextOf(typist);
        Form2->SetVisible(false);
        Form2->SetVisible(true);
        EXPECT_TRUE(PumpUntil([] { return alerts.size() == 2; })) << "the banner's next show";
        EXPECT_EQ(GetFocus(), typist);
        EXPECT_EQ(GetForegroundWindow(), typist);
        EXPECT_TRUE(IsWindowVisible(Popup()));
    });
    UnhookWinEvent(hook);
    DestroyWindow(typist);
}

// Letters typed as a person types them, `count` of them.
std::string Letters(size_t count) {
    std::string letters;
    for (size_t at = 0; at < count; ++at) letters += char('A' + at % 26);
    return letters;
}

// After the panel hides by the keyboard (Alt+A) while the banner still shows, the keys typed
// next reach the window the user was typing in: the banner is never activated.
TEST_F(NativeWindows, AfterThePanelHidesTheKeysGoWhereTheUserTypes) {
    const HWND typist = CreateWindowExW(0, L"Edit", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 60, nullptr,
                                        nullptr, nullptr, nullptr);
    SetForegroundWindow(typist);
    SetFocus(typist);
    RunProgram([typist] {
        OpenPanel();
        PostMessageW(GetFocus(), WM_SYSCHAR, 'a', 1 << 29);
        ASSERT_TRUE(PumpUntil([] { return !IsWindowVisible(Panel()); }));
        EXPECT_TRUE(IsWindowVisible(Popup()));
        Pump(100);
        EXPECT_NE(GetActiveWindow(), Popup());
        TypeKeys(Letters(50).c_str());
        EXPECT_TRUE(PumpUntil([typist] { return TextOf(typist).size() == 50; })) << "typed: " << TextOf(typist).size();
    });
    DestroyWindow(typist);
}

// The banner's default action, as a screen reader does it, is its click: the panel opens. Each of
// its actions is also a push button among its children, whose default action does it: "dismiss"
// is its double click, which hides the banner and the panel.
TEST_F(NativeWindows, TheBannersActions) {
    RunProgram([] {
        IAccessible* object = nullptr;
        ASSERT_TRUE(SUCCEEDED(AccessibleObjectFromWindow(Popup(), OBJID_CLIENT, __uuidof(IAccessible),
                                                         reinterpret_cast<void**>(&object))));
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR action = nullptr;
        EXPECT_EQ(object->get_accDefaultAction(self, &action), S_OK);
        EXPECT_STREQ(action ? action : L"", L"open the control panel");
        SysFreeString(action);
        EXPECT_EQ(object->accDoDefaultAction(self), S_OK);
        EXPECT_TRUE(PumpUntil([] { return IsWindowVisible(Panel()) != FALSE; }));
        EXPECT_TRUE(IsWindowVisible(Popup()));

        // The children as a screen reader lists them: the elements have no object of their own.
        long count = 0;
        ASSERT_EQ(object->get_accChildCount(&count), S_OK);
        std::vector<VARIANT> children(static_cast<size_t>(count));
        long got = 0;
        ASSERT_TRUE(SUCCEEDED(AccessibleChildren(object, 0, count, children.data(), &got)));
        std::vector<std::wstring> buttons;
        VARIANT dismiss{};
        for (long at = 0; at < got; ++at) {
            VARIANT& child = children[size_t(at)];
            if (child.vt == VT_DISPATCH) {
                child.pdispVal->Release();
                continue;
            }
            // The label's window, which the system's object may not answer for by number, is no button.
            VARIANT role{};
            if (object->get_accRole(child, &role) != S_OK || role.lVal != ROLE_SYSTEM_PUSHBUTTON) continue;
            BSTR name = nullptr, verb = nullptr;
            ASSERT_EQ(object->get_accName(child, &name), S_OK);
            ASSERT_EQ(object->get_accDefaultAction(child, &verb), S_OK);
            EXPECT_STREQ(verb, name) << "its default action does what it is named";
            buttons.push_back(name);
            if (buttons.back() == L"dismiss") dismiss = child;
            SysFreeString(name);
            SysFreeString(verb);
        }
        EXPECT_EQ(buttons, (std::vector<std::wstring>{L"open the control panel", L"dismiss"}));
        ASSERT_EQ(dismiss.vt, VT_I4);
        EXPECT_EQ(object->accDoDefaultAction(dismiss), S_OK);
        object->Release();
        EXPECT_TRUE(PumpUntil([] { return !IsWindowVisible(Popup()) && !IsWindowVisible(Panel()); }));
    });
}

// A window that the user types in, on a thread of its own as another program's would be: the
// program's task-modal box leaves it enabled.
class TypistThread {
public:
    TypistThread() : thread_([this] { run(); }) {
        while (!hwnd_) Sleep(10);
    }
    ~TypistThread() {
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    void run() {
        const HWND edit = CreateWindowExW(0, L"Edit", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 600,
                                          60, nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(edit);
        SetFocus(edit);
        hwnd_ = edit;
        MSG message;
        while (IsWindow(edit) && GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_CLOSE && message.hwnd == edit) DestroyWindow(edit);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    std::atomic<HWND> hwnd_{nullptr};
    std::thread thread_;
};

// An error box that comes up at start-up while the user types elsewhere: it takes no key and no
// focus, and raises an alert, which a screen reader reads with its text.
TEST_F(NativeWindows, AnErrorBoxAtStartUpLeavesTheKeysWhereTheUserTypes) {
    store.put(regtest::kSettingsKey, "Delay", {REG_BINARY, {2, 0, 0, 0}});
    TypistThread typist;
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == typist.hwnd(); }));
    alerts.clear();
    const HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_SYSTEM_ALERT, EVENT_SYSTEM_ALERT, nullptr, OnAlert, 0, 0, WINEVENT_OUTOFCONTEXT);
    RunProgram([&typist] {
        HWND box = nullptr;
        ASSERT_TRUE(PumpUntil([&] {
            box = FindWindowW(L"#32770", L"Brimlet");
            return box && IsWindowVisible(box);
        }));
        EXPECT_TRUE(PumpUntil([box] { return std::find(alerts.begin(), alerts.end(), box) != alerts.end(); }))
            << "announced as an alert";
        EXPECT_EQ(GetForegroundWindow(), typist.hwnd());
        TypeKeys(Letters(200).c_str());
        EXPECT_TRUE(PumpUntil([&] { return TextOf(typist.hwnd()).size() == 200; }))
            << "typed: " << TextOf(typist.hwnd()).size();
        EXPECT_NE(GetForegroundWindow(), box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    UnhookWinEvent(hook);
}

// Runs this test again in a child process, started as given; its output joins ours.
// The child knows itself by BRIMLET_CHILD in its environment.
void RunAsChild(const wchar_t* test, WORD showCommand = SW_SHOWNORMAL) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=NativeWindows." + test;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = showCommand;
    PROCESS_INFORMATION process{};
    SetEnvironmentVariableW(L"BRIMLET_CHILD", L"1");
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"BRIMLET_CHILD", nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exitCode, 0u) << "the child run failed: see its output above";
}

bool IsChild() {
    return GetEnvironmentVariableW(L"BRIMLET_CHILD", nullptr, 0) != 0;
}

// Started with a minimised show command, the program shows no popup: its taskbar button is
// minimised.
// The desktop's quiet as the system's sources tell it, stood in for: the shell's state, asked;
// Focus Assist, told from a thread of the system's; the session's lock, told to the window.
TEST_F(NativeWindows, ABannerDueInTheDesktopsQuietWaitsForItsEnd) {
    struct Desk {
        int state = 4;  // a presentation
        uint32_t focusAssist = 0;
        std::function<void()> changed;
        bool lockWatched = false;
    };
    static Desk desk;
    desk = {};
    QuietSources sources;
    sources.userNotificationState = [] { return std::optional<int>(desk.state); };
    sources.focusAssist = [] { return std::optional<uint32_t>(desk.focusAssist); };
    sources.watchFocusAssist = [](std::function<void()> changed) {
        desk.changed = std::move(changed);
        return true;
    };
    sources.watchSessionLock = [](HWND) { return desk.lockWatched = true; };
    UseQuietSources(sources);
    RunProgram([] {
        const auto shown = [] { return IsWindowVisible(Popup()) != FALSE; };
        Pump(300);
        EXPECT_FALSE(shown()) << "the start-up banner waits out a presentation";
        desk.focusAssist = 1;
        desk.changed();
        desk.state = 5;  // the presentation over, Focus Assist still on
        Pump(300);
        EXPECT_FALSE(shown());
        desk.focusAssist = 0;
        const HANDLE system = CreateThread(
            nullptr, 0, [](void*) -> DWORD { return desk.changed(), 0; }, nullptr, 0, nullptr);
        WaitForSingleObject(system, INFINITE);
        CloseHandle(system);
        EXPECT_TRUE(PumpUntil(shown)) << "Focus Assist turned off";

        const HWND application = GetWindow(Popup(), GW_OWNER);
        Form2->SetVisible(false);
        SendMessageW(application, WM_WTSSESSION_CHANGE, 0x7, 0);  // WTS_SESSION_LOCK
        Form2->SetVisible(true);
        Pump(300);
        EXPECT_FALSE(shown()) << "held while the session is locked";
        SendMessageW(application, WM_WTSSESSION_CHANGE, 0x8, 0);  // WTS_SESSION_UNLOCK
        EXPECT_TRUE(PumpUntil(shown)) << "shown at the unlock";

        Form2->SetVisible(false);
        desk.state = 6;  // the first hour's quiet time holds nothing
        Form2->SetVisible(true);
        EXPECT_TRUE(shown());
    });
    EXPECT_TRUE(desk.lockWatched);
}

TEST_F(NativeWindows, AMinimisedStartMinimisesTheApplication) {
    if (!IsChild()) return RunAsChild(L"AMinimisedStartMinimisesTheApplication", SW_SHOWMINNOACTIVE);
    RunProgram([] {
        Pump(300);
        const HWND app = GetWindow(Popup(), GW_OWNER);
        EXPECT_FALSE(IsWindowVisible(Popup()));
        EXPECT_FALSE(Form2->Visible());
        EXPECT_TRUE(IsWindowVisible(app));
        EXPECT_TRUE(IsIconic(app));
        // Restored from the taskbar, it shows what the core has visible: nothing yet.
        SendMessageW(app, WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_FALSE(IsIconic(app));
        EXPECT_FALSE(IsWindowVisible(Popup()));
    });
}

// The popup comes up without the common controls: the first window that holds some loads them.
TEST_F(NativeWindows, ThePopupComesUpWithoutTheCommonControls) {
    if (!IsChild()) return RunAsChild(L"ThePopupComesUpWithoutTheCommonControls");
    RunProgram([] {
        EXPECT_TRUE(IsWindowVisible(Popup()));
        EXPECT_FALSE(GetModuleHandleW(L"comctl32.dll"));
        OpenPanel();
        EXPECT_TRUE(GetModuleHandleW(L"comctl32.dll"));
    });
}

// At 144 dpi (150 %) the layouts, sizes and fonts, grow by half.
TEST_F(NativeWindows, LayoutsScaleWithTheDpi) {
    if (!IsChild()) {
        const HKEY desktop = HKEY_CURRENT_USER;
        const wchar_t* key = L"Control Panel\\Desktop";
        const DWORD dpi = 144;
        ASSERT_EQ(RegSetKeyValueW(desktop, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi), ERROR_SUCCESS);
        RunAsChild(L"LayoutsScaleWithTheDpi");
        RegDeleteKeyValueW(desktop, key, L"LogPixels");
        return;
    }
    RunProgram([] {
        Form1->SetVisible(true);
        Form3->SetVisible(true);
        ASSERT_EQ(GetDpiForWindow(Popup()), 144u);
        EXPECT_EQ(ClientSize(Popup()).cx, 287);
        EXPECT_EQ(ClientSize(Popup()).cy, 38);
        EXPECT_EQ(ClientSize(Panel()).cx, 626);
        EXPECT_EQ(ClientSize(Panel()).cy, 302);
        EXPECT_EQ(WindowSize(Hwnd(*Form3)).cx, 816);
        RECT on;
        GetWindowRect(Hwnd(Form1, "RadioButton6"), &on);
        MapWindowPoints(nullptr, Panel(), reinterpret_cast<POINT*>(&on), 2);
        EXPECT_EQ(on.left, 504);
        EXPECT_EQ(on.top, 120);
        LOGFONTW font{};
        GetObjectW(HFONT(SendMessageW(Hwnd(Form1, "Button1"), WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(font.lfHeight, -17);

        // The panel's stored place, 260, 164, grows as its size does; the popup stays centred.
        OpenPanel();
        RECT panel, popup;
        GetWindowRect(Panel(), &panel);
        EXPECT_EQ(panel.left, 390);
        EXPECT_EQ(panel.top, 246);
        GetWindowRect(Popup(), &popup);
        EXPECT_EQ(popup.left, (GetSystemMetrics(SM_CXSCREEN) - WindowSize(Popup()).cx) / 2);
        EXPECT_EQ(popup.top, (GetSystemMetrics(SM_CYSCREEN) - WindowSize(Popup()).cy) / 2);
    });
}

// The room that the system leaves a control's text in: within a push button's edge, right of a
// radio button's circle, between a frame's title indents; a label's whole client area.
SIZE TextRoomOf(const TControl& control, HWND hwnd) {
    const SIZE client = ClientSize(hwnd);
    switch (control.Kind()) {
    case ComponentKind::Button:
        return {client.cx - 2 * (GetSystemMetrics(SM_CXEDGE) + 1), client.cy - 2 * GetSystemMetrics(SM_CYEDGE)};
    case ComponentKind::RadioButton:
        return {client.cx - GetSystemMetrics(SM_CXMENUCHECK) - 4, client.cy};
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup:
        return {client.cx - 16, client.cy};
    default:
        return client;
    }
}

// Each window in each language, its texts measured by the system in the fonts they are drawn in:
// every text fits its control, at the layout's font or at one the backend shrank it to (never
// below 6 pixels, the least that reads); under Arabic each window is mirrored, its controls
// at the layout's distance from the right edge, and the banner stays centred.
class Win32Languages : public NativeWindows, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        PreferredLanguages.clear();
        NativeWindows::TearDown();
    }
};

TEST_P(Win32Languages, EveryTextFitsItsControlAndRightToLeftMirrors) {
    const std::string language = GetParam();
    const bool mirrored = language == "ar";
    PreferredLanguages = {language};
    RunProgram([&] {
        Form1->SetVisible(true);
        Form3->SetVisible(true);
        EXPECT_EQ(TextOf(Panel()) == L"Brimlet - Control Panel", language == "en") << "the catalogue is in use";
        RECT popup;
        GetWindowRect(Popup(), &popup);
        EXPECT_EQ(popup.left, (GetSystemMetrics(SM_CXSCREEN) - 191) / 2);
        for (TForm* form : {static_cast<TForm*>(Form2), static_cast<TForm*>(Form1), static_cast<TForm*>(Form3)}) {
            const HWND window = Hwnd(*form);
            EXPECT_EQ((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, mirrored) << form->Name();
            POINT origin{0, 0};  // the client area's leading corner: its top right when mirrored
            ClientToScreen(window, &origin);
            for (const auto& control : form->Controls()) {
                const std::string what = language + " " + form->Name() + "." + control->Name();
                const HWND hwnd = Hwnd(*control);
                RECT place;
                GetWindowRect(hwnd, &place);
                const int left = control->WindowBounds().left;
                EXPECT_EQ(mirrored ? origin.x - place.right : place.left - origin.x, left) << what;
                if (control->Kind() == ComponentKind::Panel) continue;  // its caption lies under its labels
                const std::wstring text = Widen(control->DrawnCaption());
                const HFONT font = HFONT(SendMessageW(hwnd, WM_GETFONT, 0, 0));
                LOGFONTW drawn{};
                GetObjectW(font, sizeof drawn, &drawn);
                EXPECT_GE(-drawn.lfHeight, 6) << what;
                EXPECT_LE(-drawn.lfHeight, -control->EffectiveFont().height) << what;
                const SIZE room = TextRoomOf(*control, hwnd);
                const HDC dc = GetDC(hwnd);
                SelectObject(dc, font);
                // A word too long for the width widens the rectangle: nothing is cut.
                RECT extent{0, 0, room.cx, 0};
                DrawTextW(dc, text.c_str(), -1, &extent,
                          DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX |
                              (control->Layout().wordWrap ? DT_WORDBREAK : DT_SINGLELINE));
                ReleaseDC(hwnd, dc);
                EXPECT_LE(extent.right, room.cx) << what << " " << control->DrawnCaption();
                EXPECT_LE(extent.bottom, room.cy) << what << " " << control->DrawnCaption();
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Catalogues, Win32Languages,
                         ::testing::Values("en", "de", "fr", "es", "it", "pt-BR", "nl", "pl", "ru", "ja", "zh-CN",
                                           "ar"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The program file itself: its icon, manifest and version information.
TEST(ProgramResources, IconManifestAndVersion) {
    std::wstring path = L"Z:" + regtest::Wide(BRIMLET_EXE);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    const HMODULE program =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(program) << "cannot open " << BRIMLET_EXE;

    // One 32 x 32 image of 8 bits per pixel; its bitmap is twice as high: colours and mask.
#pragma pack(push, 2)
    struct GroupEntry {
        BYTE width, height, colors, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
    struct Group {
        WORD reserved, type, count;
        GroupEntry entries[1];
    };
#pragma pack(pop)
    const HRSRC groupResource = FindResourceW(program, L"MAINICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_TRUE(groupResource);
    const auto* group = static_cast<const Group*>(LockResource(LoadResource(program, groupResource)));
    ASSERT_EQ(group->count, 1);
    EXPECT_EQ(group->entries[0].width, 32);
    EXPECT_EQ(group->entries[0].height, 32);
    EXPECT_EQ(group->entries[0].bitCount, 8);
    const HRSRC imageResource = FindResourceW(program, MAKEINTRESOURCEW(group->entries[0].id), MAKEINTRESOURCEW(3));
    ASSERT_TRUE(imageResource);
    const auto* image = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(program, imageResource)));
    EXPECT_EQ(image->biBitCount, 8);
    EXPECT_EQ(image->biHeight, 64);

    // The process's manifest, and the common controls' apart, for the windows that hold some.
    const auto manifest = [program](const wchar_t* name) {
        const HRSRC resource = FindResourceW(program, name, MAKEINTRESOURCEW(24));  // RT_MANIFEST
        return resource ? std::string(static_cast<const char*>(LockResource(LoadResource(program, resource))),
                                      SizeofResource(program, resource))
                        : std::string();
    };
    const std::string process = manifest(MAKEINTRESOURCEW(1)), controls = manifest(L"COMMONCONTROLS");
    EXPECT_NE(process.find("PerMonitorV2"), std::string::npos);
    EXPECT_EQ(process.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(controls.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    FreeLibrary(program);

    DWORD handle = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), &handle));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, DWORD(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    // clang-format off
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileVersion", L"1.2.0.0"}, {L"ProductVersion", L"1.2.0.0"}, {L"FileDescription", L"Brimlet Popup"},
        {L"InternalName", L"Brimlet"}, {L"CompanyName", L"Quorwick-Software"}, {L"ProductName", L""},
        {L"OriginalFilename", L""}, {L"LegalTrademarks", L""}, {L"Comments", L""},
    };
    // clang-format on
    for (const auto& expected : strings) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + expected.name;
        const bool found = VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &size);
        EXPECT_TRUE(found) << expected.name;
        EXPECT_STREQ(found && size ? value : L"", expected.value) << expected.name;
    }
}

}  // namespace
