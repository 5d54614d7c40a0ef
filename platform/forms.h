// The program's windows, controls, timers and application object.
//
// A window is built from its layout, a table of components; its class adds only handler
// methods, bound to events by name in the layout. The rules of the platform live here,
// once for every backend: what setting a window's visibility or a timer's period does,
// how clicks, keys, focus and hints behave, and how a handler's error is reported.
// A backend (platform/backend.h) only draws, delivers input and wakes the core up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/backend.h"

class Backend;
class TApplication;
class TForm;

enum class Color { Default, Blue, Yellow, BtnFace, WindowText };
enum class Charset { Default, Ansi };
enum class Cursor { Default, HandPoint };
enum class Alignment { Left, Center };
enum class BorderStyle { None, Sizeable, Dialog };
enum class Position { Designed, ScreenCenter };

enum class ComponentKind { Form, Label, Button, RadioButton, GroupBox, RadioGroup, Panel, Timer };

// What a screen reader is told a window or a control is.
enum class AccessibleRole { Alert, Dialog, Label, Heading, PushButton, RadioButton, Grouping, Panel };

// What a screen reader may do with a window or a control beside pressing it: its click or its
// double click, by a name that says what it does.
struct AccessibleAction {
    std::string name;
    bool doubleClick = false;
};

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};
// The colours that a control is drawn in.
struct Colors {
    Rgb background, text;
};
// The contrast ratio of two colours, from 1 (the same) to 21 (black and white).
double Contrast(Rgb a, Rgb b);
// The colours that the layouts fix; the others (BtnFace, WindowText) are the desktop theme's.
std::optional<Rgb> FixedRgb(Color color);
inline constexpr double kLeastContrast = 4.5;

struct Font {
    std::string name = "MS Sans Serif";
    int height = -11;  // negative: pixel height of the characters at 96 pixels per inch
    bool bold = false;
    Color color = Color::WindowText;
    Charset charset = Charset::Default;
};

struct Bounds {
    int left = 0, top = 0, width = 0, height = 0;
};

// One row of a window's layout. The first row is the window itself.
struct Component {
    std::string name;
    ComponentKind kind = ComponentKind::Label;
    std::string parent;  // empty for the window
    Bounds bounds;       // a window's width and height are its client area unless outerSize
    std::string caption;
    std::optional<Font> font;      // unset: the parent's
    Color color = Color::Default;  // Default: the parent's
    int tabOrder = -1;
    std::string hint;
    std::optional<bool> showHint;  // unset: the parent's
    Cursor cursor = Cursor::Default;

    // Labels
    bool autoSize = false;
    bool wordWrap = false;
    Alignment alignment = Alignment::Left;
    bool verticalCenter = false;
    bool heading = false;  // the heading of what follows, as screen readers tell it
    // Radio and push buttons
    bool checked = false;
    bool isDefault = false;
    // Timers
    int interval = 1000;
    // A timer runs, a control takes input
    bool enabled = true;
    // A control is drawn, read by screen readers and counted in the window's text
    bool shown = true;
    // Windows
    BorderStyle border = BorderStyle::Sizeable;
    bool outerSize = false;
    Position position = Position::Designed;
    bool stayOnTop = false;

    // Events, bound to handler methods by name. A window's destroy comes as the program ends.
    std::string onClick, onDblClick, onTimer, onShow, onHide, onDestroy;
    // What screen readers call the click and the double click; unnamed, they offer neither.
    std::string clickAction, dblClickAction;
};

using FormLayout = std::vector<Component>;
using Handlers = std::map<std::string, std::function<void()>>;

// A window or a control: something on the screen.
class TControl {
public:
    TControl(TForm& form, const Component& layout, TControl* parent);
    virtual ~TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return layout_.name; }
    const Component& Layout() const { return layout_; }
    ComponentKind Kind() const { return layout_.kind; }
    TForm& Form() const { return form_; }
    TControl* Parent() const { return parent_; }

    // The font, colour and hint settings after inheritance from the parents.
    Font EffectiveFont() const;
    Color EffectiveColor() const;
    std::string EffectiveHint() const;
    bool HintShown() const;
    // The caption's "&" key, lower case; 0 when it has none.
    char AccelKey() const;
    // The caption as drawn: "&" marks the next character's key, "&&" is an ampersand.
    std::string DrawnCaption() const;
    // The background and text colours, the theme's colours given by `theme`. A colour that the
    // layout fixes stays; the theme's colour beside it gives way to black or white, whichever
    // reads better, where the two would fall short of kLeastContrast.
    Colors EffectiveColors(const std::function<Rgb(Color)>& theme) const;

    // What a screen reader is told, all from the layout: the role; the name (the drawn caption;
    // an alert's is its text); the description (the hint shown over it: a window's text is read
    // from its controls, never twice); the captioned frame whose bounds hold a radio button,
    // which labels it and holds it in the tree of what is read; the key that reaches it, "Alt+S"
    // (a radio button is reached by its frame's key); and the actions it offers.
    AccessibleRole Role() const;
    std::string AccessibleName() const;
    std::string AccessibleDescription() const;
    const TControl* Group() const;
    const TControl* AccessibleParent() const;
    std::vector<AccessibleAction> AccessibleActions() const;
    std::string Shortcut() const;
    // The bounds within the window's client area.
    Bounds WindowBounds() const;
    // How far an auto-sized control may grow from its stored corner: to the right and down, up
    // to its parent's edge or to the first sibling that it does not already overlap.
    PixelSize FreeRoom() const;
    // A disabled control is drawn greyed and takes no click, no key and no focus.
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // A control that is not shown is neither drawn nor read: a text that holds only for a while.
    bool Shown() const { return shown_; }
    void SetShown(bool shown);

    void* native = nullptr;  // the backend's own object

protected:
    // The backend once the window is made, which takes the control's state as it is then.
    Backend* drawing() const;

private:
    Component layout_;
    TForm& form_;
    TControl* parent_;
    bool enabled_;
    bool shown_;
};

class TRadioButton : public TControl {
public:
    using TControl::TControl;
    bool Checked() const { return checked_; }
    // Checking a button unchecks the other radio buttons of the same parent.
    void SetChecked(bool checked);

private:
    friend class TForm;
    bool checked_ = false;
};

// A repeating timer. It runs while enabled, with a non-zero period and a tick handler;
// setting a property to the value it has changes nothing, any other value restarts the
// countdown from now.
class TTimer {
public:
    TTimer(TApplication& app, std::function<void()> onTimer, int interval, bool enabled);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    int Interval() const { return interval_; }
    bool Enabled() const { return enabled_; }
    void SetInterval(int ms);
    void SetEnabled(bool enabled);

    // When the next tick is due on the backend's clock; unset while the timer does not run.
    std::optional<int64_t> Due() const { return due_; }

private:
    friend class TApplication;
    void restart();

    TApplication& app_;
    std::function<void()> onTimer_;
    int interval_;
    bool enabled_;
    std::optional<int64_t> due_;
};

class TForm : public TControl {
public:
    TForm(const FormLayout& layout, Handlers handlers);
    ~TForm() override;

    bool Visible() const { return visible_; }
    // Setting the value it has does nothing at all. Showing runs the show handler while the
    // window is still hidden, places it at its first show, then shows and activates it (a
    // banner: shows it only); hiding runs the hide handler while it is still visible.
    void SetVisible(bool visible);
    // An alert, the banner, comes up over whatever the user is typing in without taking the
    // keyboard, and never becomes the active window.
    bool ShowsWithoutActivating() const { return Role() == AccessibleRole::Alert; }
    // Makes it visible, and brings it to the front and activates it, above other programs' windows
    // too: the user asked for it from outside the program.
    void Show();
    // The main window ends the program; any other window hides.
    void Close();

    int Left() const { return left_; }
    int Top() const { return top_; }
    TControl* ActiveControl() const { return activeControl_; }
    void SetActiveControl(TControl& control);

    // Every control of the window, in creation order.
    const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }
    TControl* FindControl(const std::string& name) const;
    TTimer* FindTimer(const std::string& name) const;
    // Focusable controls in tab order: push buttons, and of each group of radio buttons
    // the checked one (the first when none is); disabled ones are passed over.
    std::vector<TControl*> TabStops() const;
    // The controls right inside `parent` in the order they are read: top to bottom, then left
    // to right, as drawn.
    std::vector<TControl*> ReadingOrder(const TControl& parent) const;
    // The same for what a screen reader finds inside `parent`: a radio button within its group.
    std::vector<TControl*> AccessibleChildren(const TControl& parent) const;
    // The shown labels' text in reading order, one space between.
    std::string Text() const;

protected:
    template <class T>
    T& Child(const std::string& name);

private:
    friend class TApplication;
    friend class TControl;
    std::function<void()> handler(const std::string& name) const;
    std::vector<TControl*> ordered(const std::function<bool(const TControl&)>& within) const;
    // The backend, with the window made: the main window's at once, the others' when first needed.
    Backend& made();
    void moveFocus(int step);
    // A disabled control gives the focus on to the first tab stop.
    void controlDisabled(TControl& control);
    void moveInRadioGroup(int step);
    // Where a frame's key takes the focus: the checked radio button that it labels, else the first;
    // none when its buttons are disabled.
    TControl* groupEntry(const TControl& frame) const;

    Handlers handlers_;
    std::vector<std::unique_ptr<TControl>> controls_;
    std::map<std::string, std::unique_ptr<TTimer>> timers_;
    bool made_ = false;
    bool visible_ = false;
    bool shownBefore_ = false;
    bool inShowOrHide_ = false;
    int left_ = 0, top_ = 0;
    TControl* activeControl_ = nullptr;
};

enum class Key { Enter, Escape, Tab, BackTab, Up, Down, Left, Right, Char };

struct KeyPress {
    Key key = Key::Char;
    char ch = 0;  // for Key::Char
    bool alt = false;
};

// A character typed, as the keys of the windows take it: a printable ASCII character but Space,
// which is left to the control with the focus (it presses a button); none for any other.
std::optional<KeyPress> TypedKey(uint32_t character, bool alt);

// The application's state for one run: Initialize replaces it whole, so that nothing of a run is
// left over in the next (tests run the program many times in one process).
struct ApplicationRun {
    std::string Title;
    std::function<void()> OnAnotherStart;
    std::function<bool()> HoldWhenQuiet;

    struct OwnedForm {
        std::unique_ptr<TForm> form;
        std::function<void()> forget;
    };
    int userInput_ = 0;

    std::unique_ptr<Backend> backend_;
    std::vector<OwnedForm> forms_;
    std::vector<TTimer*> timers_;
    TForm* active_ = nullptr;
    bool shutDown_ = false;
    TControl* pressed_ = nullptr;
    bool swallowNextUp_ = false;
    bool taskbarButton_ = false;

    // Hints: shown after the mouse rests on a control, moved quickly while one shows.
    std::unique_ptr<TTimer> hintShowTimer_, hintHideTimer_;
    TControl* hintTarget_ = nullptr;
    bool hintShowing_ = false;

    // Quiet: the banner held, the timer whose tick asked for it, the timer ticking now, and
    // the second look at a desktop that does not tell when its quiet ends.
    TForm* held_ = nullptr;
    TTimer* heldTimer_ = nullptr;
    TTimer* ticking_ = nullptr;
    std::unique_ptr<TTimer> quietRecheckTimer_;
};

class TApplication : private ApplicationRun {
public:
    TApplication();
    ~TApplication();

    // Begins a run, with a fresh backend, the one that this build links.
    void Initialize();
    using ApplicationRun::Title;

    template <class F>
    void CreateForm(F*& global) {
        auto form = std::make_unique<F>();
        global = form.get();
        adopt(std::move(form), [&global] { global = nullptr; });
    }

    // One program per user session: false when another already runs in this session, which has
    // been asked to run its OnAnotherStart; the caller then ends.
    bool ClaimSession();
    using ApplicationRun::OnAnotherStart;

    // Shows the main window, dispatches until the quit message, then shuts down:
    // windows hidden and destroyed in reverse order of creation.
    void Run();
    // Posts the quit message; the caller runs on to its end.
    void Terminate();
    // From the end of the loop on: the windows hide and are destroyed.
    bool ShuttingDown() const { return shutDown_; }
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().form.get(); }
    std::vector<TForm*> Forms() const;
    TForm* ActiveForm() const { return active_; }

    Backend& backend() { return *backend_; }

    // The one place that catches a handler's error: it is reported in the error box, which
    // takes the focus only when it answers the user's own click or key; but on the way out,
    // where nobody may be there to close a box, on the diagnostics.
    void Dispatch(const std::function<void()>& handler);
    // The program is to end (a signal, the session's end, the display gone): from now on no
    // error box comes up, and waits on the settings store end soon enough for the program to
    // end within kEndBound. Safe in a signal's handler.
    static void Ending();
    // The system alert.
    void Beep();

    // Input from the backend.
    void Wake();
    void MouseDown(TControl& target, bool doubleClick);
    void MouseUp(TControl& target);
    void Clicked(TControl& control);  // a push or radio button pressed natively
    bool KeyPressed(TForm& form, KeyPress key);
    void FocusChanged(TControl& control);
    void Activated(TForm* form);  // nullptr: another program is active
    // What the system finds under the pointer as it moves and as it leaves a window or control
    // (nullptr: none of the program's); a window that has just hidden may still be found there.
    void MouseOver(TControl* control);
    void CloseRequested(TForm& form);
    void ActionRequested(TControl& control, const AccessibleAction& action);  // by a screen reader
    void AnotherStart();  // the program was started again in this session
    void EndSession();    // log-off or shutdown
    void QuietChanged();  // the desktop's quiet began or ended

    // Whether a reminder that falls due while the desktop asks for quiet waits for its end;
    // asked only then. Unset: it waits.
    using ApplicationRun::HoldWhenQuiet;

    // Called by the timers and windows of the core.
    void timersChanged();
    void formShown(TForm& form);
    void formHidden(TForm& form);
    // A banner due while the desktop asks for quiet is held, not shown: one, however many
    // come due; it shows when the quiet ends, and the timer whose tick it was starts its
    // period afresh from that show.
    bool holds(TForm& form);

private:
    void endRun();
    void adopt(std::unique_ptr<TForm> form, std::function<void()> forget);
    void shutdown();
    void updateTaskbarButton();
    void showHint();
    void hideHint();
    bool hintsShowOver(const TControl& control) const;
    void register_(TTimer& timer);
    void unregister(TTimer& timer);
    friend class TTimer;

    // What runs within one is the answer to the user's own click or key (user), or to none.
    class InputScope {
    public:
        InputScope(TApplication& app, bool user);
        ~InputScope();
        InputScope(const InputScope&) = delete;
        InputScope& operator=(const InputScope&) = delete;

    private:
        TApplication& app_;
        int saved_;
    };
};

extern TApplication* Application;

// From the moment the program is told to end to the moment it has ended, at the most.
inline constexpr int kEndBound = 2000;

// Hint timings, in milliseconds.
inline constexpr int kHintPause = 500;
inline constexpr int kHintShortPause = 50;
inline constexpr int kHintHidePause = 2500;
// How often a held reminder asks again a desktop that does not tell when its quiet ends.
inline constexpr int kQuietRecheck = 10000;

template <class T>
T& TForm::Child(const std::string& name) {
    if constexpr (std::is_same_v<T, TTimer>) {
        auto* timer = FindTimer(name);
        if (!timer) throw std::logic_error("layout of " + Name() + " has no timer " + name);
        return *timer;
    } else {
        auto* control = dynamic_cast<T*>(FindControl(name));
        if (!control) throw std::logic_error("layout of " + Name() + " has no " + name + " of that kind");
        return *control;
    }
}
