// The windows and controls of the Win32 backend, built from the layouts, and the input
// they hand to the core.
//
// Every control is a child of its window itself, placed at its bounds within the window's
// client area: group boxes and panels only frame what lies in front of them, so nothing
// needs them as a native parent, and all notifications reach the window's procedure. Later rows
// of a layout lie in front of earlier ones: each control's window region leaves out the
// later ones that overlap it, so the system's order of the children is free to be the
// order in which they are read.
#include "platform/win32/win32_backend.h"

#include "platform/i18n.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"BrimletWindow";
// A control's own window procedure, which ControlProc hands on to.
constexpr wchar_t kNativeProc[] = L"BrimletNativeProc";

struct Frame {
    DWORD style, exStyle;
};

// Not WS_CLIPCHILDREN: group boxes draw only their frame, and leave the inside to the window.
// A banner is never activated, not by its show and not by a click. Under a language written
// from right to left the system mirrors the window and every control in it.
Frame FrameOf(const TForm& form) {
    const Component& layout = form.Layout();
    const DWORD onTop = (layout.stayOnTop ? WS_EX_TOPMOST : 0) |
                        (form.ShowsWithoutActivating() ? WS_EX_NOACTIVATE : 0) | (RightToLeft() ? WS_EX_LAYOUTRTL : 0);
    switch (layout.border) {
    case BorderStyle::None:
        return {WS_POPUP, onTop};
    case BorderStyle::Dialog:
        return {WS_POPUP | WS_CAPTION | WS_SYSMENU, onTop | WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE};
    case BorderStyle::Sizeable:
        break;
    }
    return {WS_OVERLAPPEDWINDOW, onTop | WS_EX_WINDOWEDGE};
}

// A dialog frame shows no icon.
bool ShowsIcon(const TForm& form) {
    return form.Layout().border != BorderStyle::Dialog;
}

struct NativeClass {
    const wchar_t* name;
    DWORD style;
    bool drawnHere;  // painted and clicked here; else a common control that does both itself
};

// Labels and panels are the system's static text, which screen readers read, painted here in
// the layout's look; they notify, so that the mouse's clicks and moves over them come here.
NativeClass ClassOf(const TControl& control) {
    switch (control.Kind()) {
    case ComponentKind::Button:
        return {WC_BUTTONW, WS_TABSTOP | DWORD(control.Layout().isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), false};
    case ComponentKind::RadioButton:
        // Not automatic: the check belongs to the core, which sets it through updateChecked.
        return {WC_BUTTONW, WS_TABSTOP | BS_RADIOBUTTON, false};
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup:
        return {WC_BUTTONW, BS_GROUPBOX, false};
    default:
        return {WC_STATICW, SS_NOTIFY, true};
    }
}

// The desktop theme's colours: the core asks for those that the layouts leave to it.
Rgb ThemeColor(Color color) {
    const COLORREF system = GetSysColor(color == Color::BtnFace ? COLOR_BTNFACE : COLOR_WINDOWTEXT);
    return {GetRValue(system), GetGValue(system), GetBValue(system)};
}

Colors ColorsOf(const TControl& control) {
    return control.EffectiveColors(ThemeColor);
}

COLORREF ColorRef(Rgb color) {
    return RGB(color.red, color.green, color.blue);
}

// The order in which screen readers read the controls: each frame before what it holds, a radio
// button's group before it.
void ReadingOrder(const TForm& form, const TControl& parent, std::vector<TControl*>& order) {
    for (TControl* control : form.AccessibleChildren(parent)) {
        order.push_back(control);
        ReadingOrder(form, *control, order);
    }
}

int Scale(int value, UINT dpi) {
    return MulDiv(value, int(dpi), 96);
}

constexpr int kSmallestFont = -6;  // the font's height, at 96 dpi, below which a text shrinks no more

// The extent of the control's text in the font selected into `dc`; a wrapping label's lines
// broken within `width`.
SIZE TextExtent(HDC dc, const TControl& control, int width) {
    const std::wstring text = Widen(control.DrawnCaption());
    RECT rect{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &rect,
              DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX | (control.Layout().wordWrap ? DT_WORDBREAK : DT_SINGLELINE));
    return {rect.right, rect.bottom};
}

// The room for the control's text within `size`: inside a push button's edge, beside a radio
// button's circle, between a frame's title indents; a label's whole size.
SIZE TextRoom(const TControl& control, SIZE size, UINT dpi) {
    switch (control.Kind()) {
    case ComponentKind::Button:
        return {size.cx - Scale(8, dpi), size.cy - Scale(4, dpi)};
    case ComponentKind::RadioButton:
        return {size.cx - GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi) - Scale(4, dpi), size.cy};
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup:
        return {size.cx - Scale(16, dpi), size.cy};
    default:
        return size;
    }
}

}  // namespace

// ---------------------------------------------------------------- windows

void Win32Backend::createWindow(TForm& form) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const Frame frame = FrameOf(form);
    const HWND hwnd = CreateWindowExW(frame.exStyle, kWindowClass, Widen(form.Layout().caption).c_str(), frame.style,
                                      form.Left(), form.Top(), 0, 0, app_, nullptr, instance, nullptr);
    form.native = hwnd;
    controls_[hwnd] = &form;
    if (ShowsIcon(form))
        giveIcon(hwnd);
    else
        TrimSystemMenu(hwnd, {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE});  // and only Move and Close
    std::vector<TControl*> order;
    ReadingOrder(form, form, order);
    const CommonControls commonControls(
        std::any_of(order.begin(), order.end(), [](const TControl* control) { return !ClassOf(*control).drawnHere; }));
    for (TControl* control : order) {
        const NativeClass native = ClassOf(*control);
        // Each made below those before it: the system lists them in this order.
        const DWORD style =
            WS_CHILD | (control->Shown() ? WS_VISIBLE : 0) | (control->Enabled() ? 0 : WS_DISABLED) | native.style;
        const HWND child = CreateWindowExW(0, native.name, Widen(control->Layout().caption).c_str(), style, 0, 0, 0, 0,
                                           hwnd, nullptr, instance, nullptr);
        control->native = child;
        controls_[child] = control;
        SetPropW(child, kNativeProc, HANDLE(SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(ControlProc))));
        if (auto* radio = dynamic_cast<TRadioButton*>(control)) updateChecked(*radio);
    }
    // The "&" keys are always underlined, as the captions show them.
    SendMessageW(hwnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
    layout(form, GetDpiForWindow(hwnd));
}

// The program icon, on the application window (the taskbar button's) and on each window that
// shows one: given once the first window is on the screen, or the taskbar button is, not on
// the popup's way there; from then on to each window as it is made.
void Win32Backend::giveIcons() {
    if (iconsGiven_) return;
    iconsGiven_ = true;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    bigIcon_ = HICON(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = HICON(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    giveIcon(app_);
    for (TForm* form : Application->Forms())
        if (form->native && ShowsIcon(*form)) giveIcon(HWND(form->native));
}

void Win32Backend::giveIcon(HWND hwnd) {
    if (!iconsGiven_) return;
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, LPARAM(bigIcon_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, LPARAM(smallIcon_));
}

// Sizes and fonts at the window's dpi; the layouts are at 96.
void Win32Backend::layout(TForm& form, UINT dpi) {
    const HWND hwnd = HWND(form.native);
    const Bounds& bounds = form.Layout().bounds;
    RECT rect{0, 0, Scale(bounds.width, dpi), Scale(bounds.height, dpi)};
    if (!form.Layout().outerSize)
        AdjustWindowRectExForDpi(&rect, DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                                 DWORD(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::vector<RECT> places;
    std::vector<HFONT> fonts;
    for (const auto& control : form.Controls()) {
        const Bounds b = control->WindowBounds();
        RECT place{Scale(b.left, dpi), Scale(b.top, dpi), Scale(b.left + b.width, dpi), Scale(b.top + b.height, dpi)};
        fonts.push_back(fit(*control, place, dpi));
        places.push_back(place);
    }
    for (size_t row = 0; row < places.size(); ++row) {
        const TControl& control = *form.Controls()[row];
        const HWND child = HWND(control.native);
        const RECT& place = places[row];
        SetWindowPos(child, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(child, WM_SETFONT, WPARAM(fonts[row]), FALSE);
        // What the later rows cover is theirs, to paint and to click.
        HRGN visible = nullptr;
        for (size_t later = row + 1; later < places.size(); ++later) {
            RECT covered;
            if (!IntersectRect(&covered, &place, &places[later])) continue;
            if (!visible) visible = CreateRectRgn(0, 0, place.right - place.left, place.bottom - place.top);
            OffsetRect(&covered, -place.left, -place.top);
            const HRGN cut = CreateRectRgnIndirect(&covered);
            CombineRgn(visible, visible, cut, RGN_DIFF);
            DeleteObject(cut);
        }
        SetWindowRgn(child, visible, FALSE);  // the system owns it from now on
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The layout's font if the text fits; else smaller sizes of it, as far as kSmallestFont. An
// auto-sized label grows to its text, as far as its free room allows; it never shrinks below its
// stored size, at which the layouts' own texts fit.
HFONT Win32Backend::fit(const TControl& control, RECT& place, UINT dpi) {
    Font shrunk = control.EffectiveFont();
    if (control.Kind() == ComponentKind::Panel || control.DrawnCaption().empty()) return font(shrunk, dpi);
    const bool grows = control.Kind() == ComponentKind::Label && control.Layout().autoSize;
    const PixelSize free = control.FreeRoom();
    const SIZE stored{place.right - place.left, place.bottom - place.top};
    // A wrapping label keeps its width and grows downwards.
    const SIZE grown{control.Layout().wordWrap ? stored.cx : std::max<LONG>(stored.cx, Scale(free.width, dpi)),
                     std::max<LONG>(stored.cy, Scale(free.height, dpi))};
    const SIZE limit = grows ? grown : stored;
    const SIZE room = TextRoom(control, limit, dpi);
    const HDC dc = GetDC(nullptr);
    SIZE extent{};
    // Past the layout's size, a scalable face of the font: a bitmap face has no smaller sizes.
    bool scalable = false;
    for (;;) {
        SelectObject(dc, font(shrunk, dpi, scalable));
        extent = TextExtent(dc, control, control.Layout().wordWrap ? room.cx : 0);
        if ((extent.cx <= room.cx && extent.cy <= room.cy) || shrunk.height >= kSmallestFont) break;
        if (scalable) ++shrunk.height;
        scalable = true;
    }
    ReleaseDC(nullptr, dc);
    if (grows) {
        place.right = place.left + std::max(stored.cx, std::min(extent.cx, room.cx));
        place.bottom = place.top + std::max(stored.cy, std::min(extent.cy, room.cy));
    }
    return font(shrunk, dpi, scalable);
}

void Win32Backend::destroyWindow(TForm& form) {
    const HWND hwnd = HWND(form.native);
    if (!hwnd) return;  // never needed, never made
    for (auto entry = controls_.begin(); entry != controls_.end();) {
        if (&entry->second->Form() != &form) {
            ++entry;
            continue;
        }
        entry->second->native = nullptr;
        entry = controls_.erase(entry);
    }
    if (lastActive_ == hwnd) lastActive_ = nullptr;
    if (tracking_ && !controls_.count(tracking_)) tracking_ = nullptr;
    DestroyWindow(hwnd);
}

void Win32Backend::showWindow(TForm& form) {
    // A window that comes up brings the minimised application back with it.
    if (minimized_) restoreApplication();
    const HWND hwnd = HWND(form.native);
    ShowWindow(hwnd, form.ShowsWithoutActivating() ? SW_SHOWNOACTIVATE : SW_SHOW);
    if (form.Layout().stayOnTop) SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    giveIcons();
}

// Windows hands the activation of a hidden window to its owner, the application window, which
// shows nothing: the keys typed next would go nowhere. When no window of the program is left to
// take them, they go back to the window below it, where the user worked before.
void Win32Backend::hideWindow(TForm& form) {
    const HWND hwnd = HWND(form.native);
    HWND next = nullptr;
    const std::vector<TForm*> forms = Application->Forms();
    const bool lastOfOurs = std::none_of(forms.begin(), forms.end(), [&](TForm* other) {
        return other != &form && other->Visible() && !other->ShowsWithoutActivating();
    });
    if (lastOfOurs && GetForegroundWindow() == hwnd) {
        for (next = GetWindow(hwnd, GW_HWNDNEXT); next; next = GetWindow(next, GW_HWNDNEXT)) {
            const LONG_PTR exStyle = GetWindowLongPtrW(next, GWL_EXSTYLE);
            if (next != app_ && !controlOf(next) && GetWindow(next, GW_OWNER) != app_ && IsWindowVisible(next) &&
                IsWindowEnabled(next) && !IsIconic(next) && !(exStyle & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)))
                break;
        }
    }
    ShowWindow(hwnd, SW_HIDE);
    if (next) SetForegroundWindow(next);
}

// Within the program only: it does not take the foreground from another one. A banner never.
void Win32Backend::activateWindow(TForm& form) {
    if (form.ShowsWithoutActivating()) return;
    SetActiveWindow(HWND(form.native));
}

void Win32Backend::bringToFront(TForm& form) {
    if (minimized_) restoreApplication();
    SetForegroundWindow(HWND(form.native));
}

// A stored position is at 96 dpi, as the layouts' sizes are, and is scaled with them for the
// monitor the window opens on, where it was made; a centred one the core worked out from the
// screen's and the window's own pixels.
void Win32Backend::moveWindow(TForm& form, int left, int top) {
    const HWND hwnd = HWND(form.native);
    if (form.Layout().position == Position::Designed) {
        const UINT dpi = GetDpiForWindow(hwnd);
        left = Scale(left, dpi);
        top = Scale(top, dpi);
    }
    SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

PixelSize Win32Backend::windowSize(TForm& form) {
    RECT rect;
    GetWindowRect(HWND(form.native), &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

PixelSize Win32Backend::screenSize() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void Win32Backend::updateChecked(TControl& radioButton) {
    const bool checked = static_cast<TRadioButton&>(radioButton).Checked();
    SendMessageW(HWND(radioButton.native), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Win32Backend::updateEnabled(TControl& control) {
    EnableWindow(HWND(control.native), control.Enabled());
}

// The system tells screen readers of a control shown or hidden.
void Win32Backend::updateShown(TControl& control) {
    ShowWindow(HWND(control.native), control.Shown() ? SW_SHOWNA : SW_HIDE);
}

void Win32Backend::focus(TControl& control) {
    SetFocus(HWND(control.native));
}

// ---------------------------------------------------------------- drawing

// The character set of the texts' language where the layouts' fonts lack its letters: the
// system's font mapper then takes a face of the same kind that has them (its fallback for
// Japanese, Chinese, Arabic, Cyrillic and Central European letters); else the layout's.
BYTE CharsetOf(const Font& font) {
    static const std::map<std::string, BYTE> kCharsets{{"ja", SHIFTJIS_CHARSET},
                                                       {"zh_CN", GB2312_CHARSET},
                                                       {"ar", ARABIC_CHARSET},
                                                       {"ru", RUSSIAN_CHARSET},
                                                       {"pl", EASTEUROPE_CHARSET}};
    const auto found = kCharsets.find(TextsLanguage());
    const BYTE language = found == kCharsets.end() ? BYTE(DEFAULT_CHARSET) : found->second;
    if (language != DEFAULT_CHARSET) return language;
    return font.charset == Charset::Ansi ? ANSI_CHARSET : DEFAULT_CHARSET;
}

// The scalable face that the system itself draws a bitmap face's dialogs in.
std::string ScalableFace(const std::string& name) {
    return name == "MS Sans Serif" ? "Microsoft Sans Serif" : name;
}

HFONT Win32Backend::font(const Font& font, UINT dpi, bool scalable) {
    const int height = Scale(font.height, dpi);
    const BYTE charset = CharsetOf(font);
    HFONT& handle = fonts_[{font.name, height, font.bold, charset, scalable}];
    if (!handle)
        handle =
            CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, charset,
                        scalable ? OUT_TT_ONLY_PRECIS : OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, Widen(scalable ? ScalableFace(font.name) : font.name).c_str());
    return handle;
}

HBRUSH Win32Backend::brush(Rgb color) {
    HBRUSH& made = brushes_[ColorRef(color)];
    if (!made) made = CreateSolidBrush(ColorRef(color));
    return made;
}

// Labels, and panels with their raised bevel and caption.
void Win32Backend::paint(TControl& control, HWND hwnd, HDC dc) {
    RECT rect;
    GetClientRect(hwnd, &rect);
    const Colors colors = ColorsOf(control);
    FillRect(dc, &rect, brush(colors.background));
    const Component& layout = control.Layout();
    SelectObject(dc, HFONT(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorRef(colors.text));
    const std::wstring text = Widen(layout.caption);
    if (control.Kind() == ComponentKind::Panel) {
        DrawEdge(dc, &rect, BDR_RAISEDINNER, BF_RECT);
        DrawTextW(dc, text.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    } else {
        const UINT flags = DT_EXPANDTABS | (layout.wordWrap ? DT_WORDBREAK : 0) | (RightToLeft() ? DT_RTLREADING : 0) |
                           (layout.alignment == Alignment::Center ? DT_CENTER : DT_LEFT);
        if (layout.verticalCenter) {
            RECT measured = rect;
            DrawTextW(dc, text.c_str(), -1, &measured, flags | DT_CALCRECT);
            OffsetRect(&rect, 0, (rect.bottom - measured.bottom) / 2);
        }
        DrawTextW(dc, text.c_str(), -1, &rect, flags);
    }
}

// ---------------------------------------------------------------- messages

TControl* Win32Backend::controlOf(HWND hwnd) const {
    const auto found = controls_.find(hwnd);
    return found == controls_.end() ? nullptr : found->second;
}

LRESULT CALLBACK Win32Backend::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Win32Backend* self = current_)
        if (TControl* control = self->controlOf(hwnd))
            return self->windowMessage(control->Form(), hwnd, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The controls, subclassed for what the core hears of them: focus, keys, the mouse; labels
// and panels for their painting and clicks too.
LRESULT CALLBACK Win32Backend::ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto native = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kNativeProc));
    const auto handOn = [&] { return CallWindowProcW(native, hwnd, message, wParam, lParam); };
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, LONG_PTR(native));
        RemovePropW(hwnd, kNativeProc);
    }
    Win32Backend* self = current_;
    TControl* control = self ? self->controlOf(hwnd) : nullptr;
    if (!control) return handOn();
    if (ClassOf(*control).drawnHere) {
        switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the painting fills it
        case WM_PAINT: {
            PAINTSTRUCT paint;
            self->paint(*control, hwnd, BeginPaint(hwnd, &paint));
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:  // drawn into a picture of it
            self->paint(*control, hwnd, HDC(wParam));
            return 0;
        }
        if (self->pointer(*control, hwnd, message, lParam)) return 0;
    }
    switch (message) {
    case WM_GETOBJECT:
        if (LONG(DWORD(lParam)) == OBJID_CLIENT) return self->accessibleObject(*control, hwnd, wParam);
        break;
    case WM_SETFOCUS: {
        Application->FocusChanged(*control);
        // An unchecked radio button that takes the focus from the keyboard reports a click
        // of its own: the core, which moved the focus, checks it itself.
        self->focusing_ = hwnd;
        const LRESULT result = handOn();
        self->focusing_ = nullptr;
        return result;
    }
    case WM_MOUSEMOVE:
        self->mouseMoved(*control, hwnd);
        break;
    case WM_MOUSELEAVE:
        self->mouseLeft(hwnd);
        break;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
        if (self->key(*control, message, wParam)) return 0;
        break;
    }
    return handOn();
}

LRESULT Win32Backend::windowMessage(TForm& form, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (pointer(form, hwnd, message, lParam)) return 0;
    switch (message) {
    case WM_ERASEBKGND:
    case WM_PRINTCLIENT: {
        // Themed controls ask for their parent's background, in the parent's coordinates.
        RECT rect;
        GetClientRect(hwnd, &rect);
        FillRect(HDC(wParam), &rect, brush(ColorsOf(form).background));
        return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (TControl* child = controlOf(HWND(lParam))) {
            const Colors colors = ColorsOf(*child);
            SetTextColor(HDC(wParam), ColorRef(colors.text));
            SetBkColor(HDC(wParam), ColorRef(colors.background));
            return LRESULT(brush(colors.background));
        }
        break;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && HWND(lParam) != focusing_)
            if (TControl* child = controlOf(HWND(lParam))) Application->Clicked(*child);
        return 0;
    case WM_SETCURSOR:
        if (TControl* under = controlOf(HWND(wParam));
            under && LOWORD(lParam) == HTCLIENT && under->Layout().cursor == Cursor::HandPoint) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
        if (key(form, message, wParam)) return 0;
        break;
    case WM_MOUSEACTIVATE:
        if (form.ShowsWithoutActivating()) return MA_NOACTIVATE;
        break;
    case WM_GETOBJECT:
        if (LONG(DWORD(lParam)) == OBJID_CLIENT) return accessibleObject(form, hwnd, wParam);
        break;
    case WM_CLOSE:
        Application->CloseRequested(form);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) break;
        lastActive_ = hwnd;
        Application->Activated(&form);
        // As a dialog does: the control that had the focus gets it back.
        if (TControl* focused = form.ActiveControl(); focused && focused->native) {
            SetFocus(HWND(focused->native));
            return 0;
        }
        break;
    case WM_ACTIVATEAPP:
        if (!wParam) Application->Activated(nullptr);
        break;
    case WM_DPICHANGED: {
        layout(form, HIWORD(wParam));
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- input

// Keys go to the core first, as a dialog's keys would; what it does not take goes on.
bool Win32Backend::key(TControl& control, UINT message, WPARAM wParam) {
    KeyPress press;
    if (message == WM_KEYDOWN) {
        switch (wParam) {
        case VK_RETURN:
            press.key = Key::Enter;
            break;
        case VK_ESCAPE:
            press.key = Key::Escape;
            break;
        case VK_TAB:
            press.key = GetKeyState(VK_SHIFT) < 0 ? Key::BackTab : Key::Tab;
            break;
        case VK_UP:
            press.key = Key::Up;
            break;
        case VK_DOWN:
            press.key = Key::Down;
            break;
        case VK_LEFT:
            press.key = Key::Left;
            break;
        case VK_RIGHT:
            press.key = Key::Right;
            break;
        default:
            return false;
        }
    } else if (const auto typed = TypedKey(uint32_t(wParam), message == WM_SYSCHAR)) {
        press = *typed;  // Enter, Tab and Esc came as keys already
    } else {
        return false;
    }
    return Application->KeyPressed(control.Form(), press);
}

// The mouse over a window, a label or a panel: clicks and double clicks, and where it rests.
bool Win32Backend::pointer(TControl& control, HWND hwnd, UINT message, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The release comes here too, wherever the mouse is then; outside, it is no click.
        SetCapture(hwnd);
        Application->MouseDown(control, message == WM_LBUTTONDBLCLK);
        return true;
    case WM_LBUTTONUP: {
        RECT rect;
        GetClientRect(hwnd, &rect);
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (GetCapture() == hwnd) ReleaseCapture();
        if (PtInRect(&rect, at)) Application->MouseUp(control);
        return true;
    }
    case WM_MOUSEMOVE:
        mouseMoved(control, hwnd);
        return true;
    case WM_MOUSELEAVE:
        mouseLeft(hwnd);
        return true;
    }
    return false;
}

void Win32Backend::mouseMoved(TControl& control, HWND hwnd) {
    if (tracking_ != hwnd) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
        tracking_ = hwnd;
    }
    Application->MouseOver(&control);
}

void Win32Backend::mouseLeft(HWND hwnd) {
    if (tracking_ == hwnd) tracking_ = nullptr;
    POINT at;
    GetCursorPos(&at);
    Application->MouseOver(controlOf(WindowFromPoint(at)));
}
