/*
 * Keeps the program's windows as plain objects that a Backend draws. Each control holds its
 * translated layout and its live enabled, shown and checked state, and tells the backend of
 * changes only once its window is made. TForm builds its controls, timers and bound handlers from
 * layout rows, and runs showing, focus order and radio groups. TTimer keeps a due time;
 * TApplication folds every due time into the backend's single wake-up and runs the due ticks in
 * Wake. Input calls handlers through Dispatch, which turns a thrown error into an error box, or
 * into a diagnostic while the program ends.
 */
#include "platform/forms.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/backend.h"
#include "platform/diagnostics.h"
#include "platform/i18n.h"
#include "platform/registry.h"

namespace {

TApplication theApplication;
// Set by Ending and cleared by Initialize; Dispatch reads it to send errors to diagnostics instead
// of a box.
std::atomic<bool> ending{false};

// Program code that misuses the layer is a bug to fix, not an error to report: said on standard
// error on every system, where a developer's run and a test see it.
[[noreturn]] void Misuse(const std::string& what) {
    std::fprintf(stderr, "brimlet: %s\n", what.c_str());
    std::abort();
}

bool IsContainer(ComponentKind kind) {
    return kind == ComponentKind::GroupBox || kind == ComponentKind::RadioGroup || kind == ComponentKind::Panel;
}

bool Holds(const Bounds& outer, const Bounds& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.left + inner.width <= outer.left + outer.width &&
           inner.top + inner.height <= outer.top + outer.height;
}

// Relative luminance, as the contrast ratio is defined on it.
double Luminance(Rgb color) {
    auto linear = [](uint8_t channel) {
        const double c = channel / 255.0;
        // The sRGB channel in linear light: 0 gives 0 and 255 gives 1, so white has luminance 1
        // and black 0.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};

// The theme's colour if it reads on `fixed`, else black or white, whichever reads better.
Rgb Readable(Rgb theme, Rgb fixed) {
    // Example: on a Yellow background, a theme text colour that fails kLeastContrast becomes
    // black, since black contrasts with yellow far more than white does.
    if (Contrast(theme, fixed) >= kLeastContrast) return theme;
    return Contrast(kBlack, fixed) >= Contrast(kWhite, fixed) ? kBlack : kWhite;
}

}  // namespace

double Contrast(Rgb a, Rgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    // Symmetric in its arguments. It runs from 1 for equal colours to 21 for black on white, which
    // is (1 + 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<Rgb> FixedRgb(Color color) {
    switch (color) {
    case Color::Blue:
        return Rgb{0, 0, 255};
    case Color::Yellow:
        return Rgb{255, 255, 0};
    case Color::Default:
    case Color::BtnFace:
    case Color::WindowText:
        break;
    }
    return std::nullopt;
}

TApplication* Application = &theApplication;

// ---------------------------------------------------------------- controls

// The layouts are written in English; everything drawn, read out or shown as a hint comes from
// here, in the user's language.
TControl::TControl(TForm& form, const Component& layout, TControl* parent)
    : layout_(layout), form_(form), parent_(parent), enabled_(layout.enabled), shown_(layout.shown) {
    // Stored translated, so accelerator keys, drawn captions, hints and action names all come from
    // the translated text.
    layout_.caption = Tr(layout.caption);
    layout_.hint = Tr(layout.hint);
    layout_.clickAction = Tr(layout.clickAction);
    layout_.dblClickAction = Tr(layout.dblClickAction);
}

Font TControl::EffectiveFont() const {
    // A font, colour or hint that is not set is inherited up the parent chain. At the form the
    // fallbacks are Font{}, BtnFace and no hint.
    if (layout_.font) return *layout_.font;
    return parent_ ? parent_->EffectiveFont() : Font{};
}

Color TControl::EffectiveColor() const {
    if (layout_.color != Color::Default) return layout_.color;
    return parent_ ? parent_->EffectiveColor() : Color::BtnFace;
}

std::string TControl::EffectiveHint() const {
    if (!layout_.hint.empty()) return layout_.hint;
    return parent_ ? parent_->EffectiveHint() : std::string();
}

bool TControl::HintShown() const {
    // An explicit setting wins. When it is unset, the parent's setting applies, and a form without
    // one shows no hints.
    if (layout_.showHint) return *layout_.showHint;
    return parent_ && parent_->HintShown();
}

char TControl::AccelKey() const {
    const std::string& caption = layout_.caption;
    // The loop stops one short of the end, so a trailing '&' marks nothing. "&Snooze" gives 's',
    // "A && B" gives 0 and "&&&Go" gives 'g'.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] != '&') return char(std::tolower(static_cast<unsigned char>(caption[i + 1])));
        ++i;  // "&&" is a literal ampersand
    }
    return 0;
}

std::string TControl::DrawnCaption() const {
    const std::string& caption = layout_.caption;
    std::string drawn;
    for (size_t i = 0; i < caption.size(); ++i) {
        // Each '&' is dropped and the character after it is drawn as it is. "&Snooze" draws
        // "Snooze", "A && B" draws "A & B", and a trailing '&' draws nothing.
        if (caption[i] == '&' && ++i == caption.size()) break;
        drawn += caption[i];
    }
    return drawn;
}

Colors TControl::EffectiveColors(const std::function<Rgb(Color)>& theme) const {
    const Color background = EffectiveColor(), text = EffectiveFont().color;
    const std::optional<Rgb> fixedBackground = FixedRgb(background), fixedText = FixedRgb(text);
    // A fixed colour is used as it is, and the theme fills the other side. Only when exactly one
    // side is fixed is the theme side checked against it, and it may become black or white.
    Colors colors{fixedBackground.value_or(theme(background)), fixedText.value_or(theme(text))};
    if (fixedBackground && !fixedText) colors.text = Readable(colors.text, colors.background);
    if (fixedText && !fixedBackground) colors.background = Readable(colors.background, colors.text);
    return colors;
}

AccessibleRole TControl::Role() const {
    switch (Kind()) {
    case ComponentKind::Form:
        // A banner: a window without a frame that comes up above the others by itself.
        return layout_.border == BorderStyle::None && layout_.stayOnTop ? AccessibleRole::Alert
                                                                        : AccessibleRole::Dialog;
    case ComponentKind::Button:
        return AccessibleRole::PushButton;
    case ComponentKind::RadioButton:
        return AccessibleRole::RadioButton;
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup:
        return AccessibleRole::Grouping;
    case ComponentKind::Panel:
        return AccessibleRole::Panel;
    case ComponentKind::Label:
        return layout_.heading ? AccessibleRole::Heading : AccessibleRole::Label;
    case ComponentKind::Timer:
        break;
    }
    return AccessibleRole::Label;
}

std::string TControl::AccessibleName() const {
    // A banner is read as the whole text of its window, so a screen reader speaks the message
    // rather than a caption.
    if (Role() == AccessibleRole::Alert) return form_.Text();
    // A panel's caption lies under the controls that it holds.
    if (Kind() == ComponentKind::Panel) return {};
    return DrawnCaption();
}

std::string TControl::AccessibleDescription() const {
    return HintShown() ? EffectiveHint() : std::string();
}

const TControl* TControl::AccessibleParent() const {
    // A radio button reports its captioned frame even when its layout parent is another container,
    // so screen readers hear the group's name with it.
    const TControl* group = Group();
    return group ? group : parent_;
}

std::vector<AccessibleAction> TControl::AccessibleActions() const {
    std::vector<AccessibleAction> actions;
    if (!layout_.clickAction.empty()) actions.push_back({layout_.clickAction, false});
    if (!layout_.dblClickAction.empty()) actions.push_back({layout_.dblClickAction, true});
    return actions;
}

Bounds TControl::WindowBounds() const {
    // The form itself starts at 0,0. A direct child's layout bounds are already window-relative;
    // deeper controls add their parent's offset, so a button at 5,5 in a panel at 10,20 lies at
    // 15,25.
    if (!parent_) return {0, 0, layout_.bounds.width, layout_.bounds.height};
    Bounds bounds = layout_.bounds;
    if (parent_->parent_) {
        const Bounds outer = parent_->WindowBounds();
        bounds.left += outer.left;
        bounds.top += outer.top;
    }
    return bounds;
}

PixelSize TControl::FreeRoom() const {
    const Bounds& own = layout_.bounds;
    const auto overlap = [](int a, int aSize, int b, int bSize) { return a < b + bSize && b < a + aSize; };
    // Starts from the parent's edges and shrinks to the nearest sibling to the right in the same
    // row band, and below in the same column band. A control at left 10, width 50, in a 300-wide
    // parent with a row sibling at left 100, gets 90 pixels of width.
    int right = parent_->layout_.bounds.width, bottom = parent_->layout_.bounds.height;
    for (const auto& other : form_.Controls()) {
        if (other.get() == this || other->parent_ != parent_) continue;
        const Bounds& o = other->layout_.bounds;
        const bool besides = overlap(own.top, own.height, o.top, o.height),
                   above = overlap(own.left, own.width, o.left, o.width);
        if (besides && above) continue;  // it overlaps already
        if (besides && o.left >= own.left + own.width) right = std::min(right, o.left);
        if (above && o.top >= own.top + own.height) bottom = std::min(bottom, o.top);
    }
    return {right - own.left, bottom - own.top};
}

const TControl* TControl::Group() const {
    if (Kind() != ComponentKind::RadioButton) return nullptr;
    // The innermost captioned frame: the double frames have their caption on the inner one.
    const TControl* group = nullptr;
    const Bounds own = WindowBounds();
    for (const auto& frame : form_.Controls()) {
        // Panels and frames without a caption label nothing, so they are skipped.
        if (!IsContainer(frame->Kind()) || frame->Kind() == ComponentKind::Panel || frame->layout_.caption.empty())
            continue;
        const Bounds bounds = frame->WindowBounds();
        // Among the frames that hold the button, one lying inside the current choice replaces it,
        // so the innermost frame wins.
        if (Holds(bounds, own) && (!group || Holds(group->WindowBounds(), bounds))) group = frame.get();
    }
    return group;
}

std::string TControl::Shortcut() const {
    const TControl* group = Group();
    // The control's own key is used, or else the key of the frame that labels its group: a button
    // in the frame "&Pause" gets "Alt+P".
    const char key = AccelKey() ? AccelKey() : group ? group->AccelKey() : 0;
    return key ? std::string("Alt+") + char(std::toupper(static_cast<unsigned char>(key))) : std::string();
}

Backend* TControl::drawing() const {
    // Null until the window is made, so changes before then are only stored; createWindow reads
    // them when the window is made.
    return form_.made_ ? &Application->backend() : nullptr;
}

void TControl::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (Backend* backend = drawing()) backend->updateEnabled(*this);
    // Disabling the focused control moves the focus on, after the backend draws the control
    // disabled.
    if (!enabled) form_.controlDisabled(*this);
}

void TControl::SetShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    if (Backend* backend = drawing()) backend->updateShown(*this);
}

void TRadioButton::SetChecked(bool checked) {
    if (checked == checked_) return;
    // Checking clears the checked siblings under the same parent and redraws each one. Unchecking
    // checks nothing else, so a group can end with none checked.
    checked_ = checked;
    Backend* backend = drawing();
    if (checked) {
        for (const auto& other : Form().Controls()) {
            auto* sibling = dynamic_cast<TRadioButton*>(other.get());
            if (sibling && sibling != this && sibling->Parent() == Parent() && sibling->checked_) {
                sibling->checked_ = false;
                if (backend) backend->updateChecked(*sibling);
            }
        }
    }
    if (backend) backend->updateChecked(*this);
}

// ---------------------------------------------------------------- timers

TTimer::TTimer(TApplication& app, std::function<void()> onTimer, int interval, bool enabled)
    : app_(app), onTimer_(std::move(onTimer)), interval_(interval), enabled_(enabled) {
    app_.register_(*this);
    // Registered before restart, because restart refreshes the wake-up from the list. restart
    // reads the application's backend clock.
    restart();
}

TTimer::~TTimer() {
    app_.unregister(*this);
}

void TTimer::SetInterval(int ms) {
    if (ms == interval_) return;
    interval_ = ms;
    restart();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    restart();
}

void TTimer::restart() {
    due_.reset();
    // Example: at 1000 with interval 500, the timer falls due at 1500. A timer that is disabled,
    // has an interval of zero or less, or has no handler has no due time and never wakes the
    // backend.
    if (enabled_ && interval_ > 0 && onTimer_) due_ = app_.backend().now() + interval_;
    app_.timersChanged();
}

// ---------------------------------------------------------------- windows

TForm::TForm(const FormLayout& layout, Handlers handlers)
    : TControl(*this, layout.at(0), nullptr), handlers_(std::move(handlers)) {
    // Row 0 is the form itself. Each later row must come after its parent, which is found by name
    // among the controls made so far, or is the form.
    for (auto row = layout.begin() + 1; row != layout.end(); ++row) {
        if (row->kind == ComponentKind::Timer) {
            // Timers are not controls: they live by name in timers_ and count from construction if
            // enabled.
            timers_[row->name] =
                std::make_unique<TTimer>(*Application, handler(row->onTimer), row->interval, row->enabled);
            continue;
        }
        TControl* parent = row->parent == Name() ? this : FindControl(row->parent);
        if (!parent) Misuse(Name() + ": " + row->name + " comes before its parent " + row->parent);
        if (row->kind == ComponentKind::RadioButton) {
            auto button = std::make_unique<TRadioButton>(*this, *row, parent);
            // Set directly while the window is unmade, with no unchecking of siblings, so the
            // layout's checks are taken as they stand.
            button->checked_ = row->checked;
            controls_.push_back(std::move(button));
        } else {
            controls_.push_back(std::make_unique<TControl>(*this, *row, parent));
        }
    }
    for (const auto* row = &Layout();
         const auto& name : {row->onShow, row->onHide, row->onClick, row->onDblClick, row->onDestroy})
        handler(name);
    for (const auto& control : controls_) handler(control->Layout().onClick), handler(control->Layout().onDblClick);
    left_ = Layout().bounds.left;
    top_ = Layout().bounds.top;
}

TForm::~TForm() = default;

std::function<void()> TForm::handler(const std::string& name) const {
    if (name.empty()) return {};
    auto found = handlers_.find(name);
    if (found == handlers_.end()) Misuse(Name() + ": its layout binds " + name + ", which it does not have");
    return found->second;
}

TControl* TForm::FindControl(const std::string& name) const {
    for (const auto& control : controls_)
        if (control->Name() == name) return control.get();
    return nullptr;
}

TTimer* TForm::FindTimer(const std::string& name) const {
    auto found = timers_.find(name);
    return found == timers_.end() ? nullptr : found->second.get();
}

void TForm::SetVisible(bool visible) {
    if (visible == visible_) return;
    if (inShowOrHide_) Misuse(Name() + " changed its own visibility from inside its show or hide handler");
    // A banner held for a quiet desktop stays hidden with visible_ unchanged; QuietChanged shows
    // it later.
    if (visible && Application->holds(*this)) return;
    // The property changes first: a tick that comes while the handler's error box is open
    // finds the window already shown.
    visible_ = visible;
    inShowOrHide_ = true;
    // The handler runs before the window is made or changed, so a first show's handler runs before
    // the window exists, and a hide handler runs while the window is still drawn.
    Application->Dispatch(handler(visible ? Layout().onShow : Layout().onHide));
    inShowOrHide_ = false;
    Backend& backend = made();
    if (!visible) {
        backend.hideWindow(*this);
        Application->formHidden(*this);
        return;
    }
    if (!shownBefore_) {
        shownBefore_ = true;
        // Only the first show places the window; later shows keep its place. A 406 by 225 window
        // on a 1024 by 768 screen goes to 309, 271, and a window larger than the screen goes to 0.
        if (Layout().position == Position::ScreenCenter) {
            const PixelSize screen = backend.screenSize(), window = backend.windowSize(*this);
            left_ = std::max(0, (screen.width - window.width) / 2);
            top_ = std::max(0, (screen.height - window.height) / 2);
        }
        backend.moveWindow(*this, left_, top_);
    }
    backend.showWindow(*this);
    if (Role() == AccessibleRole::Alert) backend.announce(*this);
    if (!ShowsWithoutActivating()) {
        // A window whose focus is unset focuses its first tab stop. A window that shows without
        // activating takes no focus.
        if (!activeControl_) {
            const auto stops = TabStops();
            if (!stops.empty()) activeControl_ = stops.front();
        }
        if (activeControl_) backend.focus(*activeControl_);
    }
    Application->formShown(*this);
}

void TForm::Show() {
    SetVisible(true);
    // Besides showing the window, this raises it above other programs' windows, for a show the
    // user asked for.
    if (!ShowsWithoutActivating()) made().bringToFront(*this);
}

void TForm::Close() {
    // Closing the main window ends the program through the message loop; any other window only
    // hides.
    if (this == Application->MainForm())
        Application->Terminate();
    else
        SetVisible(false);
}

void TForm::SetActiveControl(TControl& control) {
    activeControl_ = &control;
    // The choice is always kept. The backend hears of it only for a made, visible window, and a
    // later show focuses it.
    if (Backend* backend = drawing(); backend && visible_) backend->focus(control);
}

// The main window is made as it is adopted, since it shows first thing; the others when first
// needed, so that the banner reaches the screen without waiting for windows never opened.
Backend& TForm::made() {
    Backend& backend = Application->backend();
    if (!std::exchange(made_, true)) backend.createWindow(*this);
    return backend;
}

std::vector<TControl*> TForm::TabStops() const {
    std::vector<TControl*> stops;
    // Walks depth first in tabOrder at each level, and a container's stops take its own place in
    // the order. Enabled push buttons are stops. Of a parent's radio buttons only one is a stop,
    // if enabled: the checked one, or the first by tabOrder when none is checked.
    std::function<void(const TControl*)> collect = [&](const TControl* parent) {
        std::vector<TControl*> children;
        for (const auto& control : controls_)
            if (control->Parent() == parent) children.push_back(control.get());
        std::stable_sort(children.begin(), children.end(),
                         [](auto* a, auto* b) { return a->Layout().tabOrder < b->Layout().tabOrder; });
        bool groupHasCheck = std::any_of(children.begin(), children.end(), [](auto* c) {
            auto* radio = dynamic_cast<TRadioButton*>(c);
            return radio && radio->Checked();
        });
        bool firstOfGroup = true;
        for (auto* child : children) {
            if (IsContainer(child->Kind())) {
                collect(child);
            } else if (child->Kind() == ComponentKind::Button) {
                if (child->Enabled()) stops.push_back(child);
            } else if (auto* radio = dynamic_cast<TRadioButton*>(child)) {
                if ((groupHasCheck ? radio->Checked() : firstOfGroup) && radio->Enabled()) stops.push_back(child);
                firstOfGroup = false;
            }
        }
    };
    collect(this);
    return stops;
}

std::vector<TControl*> TForm::ReadingOrder(const TControl& parent) const {
    return ordered([&](const TControl& control) { return control.Parent() == &parent; });
}

std::vector<TControl*> TForm::AccessibleChildren(const TControl& parent) const {
    return ordered([&](const TControl& control) { return control.AccessibleParent() == &parent; });
}

std::vector<TControl*> TForm::ordered(const std::function<bool(const TControl&)>& within) const {
    std::vector<TControl*> children;
    for (const auto& control : controls_)
        if (within(*control)) children.push_back(control.get());
    // Reading order goes by window position, top first and then left; equal positions keep layout
    // order.
    std::stable_sort(children.begin(), children.end(), [](auto* a, auto* b) {
        const Bounds x = a->WindowBounds(), y = b->WindowBounds();
        return x.top != y.top ? x.top < y.top : x.left < y.left;
    });
    return children;
}

std::string TForm::Text() const {
    std::string text;
    std::function<void(const TControl&)> read = [&](const TControl& parent) {
        for (TControl* control : ReadingOrder(parent)) {
            if (!control->Shown()) continue;
            if (control->Kind() == ComponentKind::Label && !control->DrawnCaption().empty()) {
                std::string caption = control->DrawnCaption();
                while (!caption.empty() && caption.back() == ' ') caption.pop_back();
                // Trailing spaces are dropped and the pieces joined by one space: the labels "Time
                // to " and "stand up" read "Time to stand up".
                text += (text.empty() ? "" : " ") + caption;
            }
            read(*control);
        }
    };
    read(*this);
    return text;
}

TControl* TForm::groupEntry(const TControl& frame) const {
    TControl* entry = nullptr;
    for (const auto& control : controls_) {
        auto* radio = dynamic_cast<TRadioButton*>(control.get());
        if (!radio || !radio->Enabled() || radio->Group() != &frame) continue;
        // The checked button wins at once; otherwise the lowest tabOrder wins. The result is null
        // when the frame labels no enabled button.
        if (radio->Checked()) return radio;
        if (!entry || radio->Layout().tabOrder < entry->Layout().tabOrder) entry = radio;
    }
    return entry;
}

void TForm::moveFocus(int step) {
    const auto stops = TabStops();
    if (stops.empty()) return;
    const auto at = std::find(stops.begin(), stops.end(), activeControl_);
    // A focus outside the stops starts just before the first when going forward, or on the first
    // when going back. The double modulo wraps negatives: with 3 stops, (-1 % 3 + 3) % 3 gives 2,
    // the last.
    const int index = at == stops.end() ? (step > 0 ? -1 : 0) : int(at - stops.begin());
    const int count = int(stops.size());
    SetActiveControl(*stops[size_t(((index + step) % count + count) % count)]);
}

void TForm::controlDisabled(TControl& control) {
    if (activeControl_ != &control) return;
    activeControl_ = nullptr;
    if (const auto stops = TabStops(); !stops.empty()) SetActiveControl(*stops.front());
}

void TForm::moveInRadioGroup(int step) {
    std::vector<TRadioButton*> group;
    for (const auto& control : controls_) {
        auto* radio = dynamic_cast<TRadioButton*>(control.get());
        // The group here is the layout parent's enabled radio buttons, not the captioned frame
        // that Group finds. KeyPressed calls this only with a radio button focused.
        if (radio && radio->Parent() == activeControl_->Parent() && radio->Enabled()) group.push_back(radio);
    }
    std::stable_sort(group.begin(), group.end(),
                     [](auto* a, auto* b) { return a->Layout().tabOrder < b->Layout().tabOrder; });
    const auto at = std::find(group.begin(), group.end(), activeControl_);
    const int count = int(group.size());
    TRadioButton* next = group[size_t(((int(at - group.begin()) + step) % count + count) % count)];
    // Arrow keys move and check together: the new button is focused and then clicked, which checks
    // it and runs its onClick.
    SetActiveControl(*next);
    Application->Clicked(*next);
}

// ---------------------------------------------------------------- application

TApplication::InputScope::InputScope(TApplication& app, bool user) : app_(app), saved_(app.userInput_) {
    // Nesting keeps a depth, so a click inside a click stays user input. A tick's scope sets 0
    // even inside a click's error box, and the destructor restores the outer value.
    app_.userInput_ = user ? saved_ + 1 : 0;
}

TApplication::InputScope::~InputScope() {
    app_.userInput_ = saved_;
}

TApplication::TApplication() = default;

TApplication::~TApplication() {
    endRun();
}

// The run goes whole, out of the way: its timers leave a list that never had them, and tell no backend.
void TApplication::endRun() {
    ApplicationRun& run = *this;
    // The state is swapped out first, so when the old state is destroyed at the end of the
    // function, its timers unregister from the fresh state.
    const ApplicationRun ended = std::exchange(run, {});
}

void TApplication::Initialize() {
    if (!forms_.empty()) Misuse("Initialize while windows of an earlier run still exist");
    std::unique_ptr<Backend> backend = MakeBackend();
    endRun();
    backend_ = std::move(backend);
    ending = false;
    // A new run starts outside ending, with registry waits unbounded until Ending sets a limit.
    EndRegistryWaitsBy(std::chrono::steady_clock::time_point::max());
    hintShowTimer_ = std::make_unique<TTimer>(
        *this, [this] { showHint(); }, kHintPause, false);
    hintHideTimer_ = std::make_unique<TTimer>(
        *this, [this] { hideHint(); }, kHintHidePause, false);
    quietRecheckTimer_ = std::make_unique<TTimer>(
        *this, [this] { QuietChanged(); }, kQuietRecheck, false);
}

void TApplication::adopt(std::unique_ptr<TForm> form, std::function<void()> forget) {
    // The first adopted form is the main window and is made at once; forget runs when shutdown
    // destroys the form.
    if (forms_.empty()) form->made();
    forms_.push_back({std::move(form), std::move(forget)});
}

std::vector<TForm*> TApplication::Forms() const {
    std::vector<TForm*> forms;
    for (const auto& owned : forms_) forms.push_back(owned.form.get());
    return forms;
}

bool TApplication::ClaimSession() {
    return backend_->claimSession();
}

void TApplication::Run() {
    if (TForm* main = MainForm()) {
        if (backend_->startMinimized())
            backend_->minimizeApplication();
        else
            main->SetVisible(true);
    }
    backend_->run();
    // However the loop ends, by quit or by the end of the session, the windows then go through
    // shutdown.
    shutdown();
}

void TApplication::Terminate() {
    backend_->quit();
}

void TApplication::AnotherStart() {
    if (shutDown_) return;
    // A second start counts as the user's own act, so an error box from its handler takes the
    // focus.
    const InputScope user(*this, true);
    Dispatch(OnAnotherStart);
}

void TApplication::EndSession() {
    shutdown();
    backend_->quit();
}

void TApplication::Ending() {
    // What is left after the store's wait, hiding and destroying the windows, takes well
    // under the rest of the bound.
    constexpr std::chrono::milliseconds kWaitsBound{kEndBound * 3 / 4};
    // The flag turns handler errors into diagnostics, and registry waits are bounded to three
    // quarters of kEndBound from now.
    ending = true;
    EndRegistryWaitsBy(std::chrono::steady_clock::now() + kWaitsBound);
}

void TApplication::shutdown() {
    // Runs once: the end of the loop and the end of the session may both call it.
    if (shutDown_) return;
    shutDown_ = true;
    Ending();
    hideHint();
    held_ = nullptr;
    heldTimer_ = nullptr;
    quietRecheckTimer_->SetEnabled(false);
    // Not made yet: its first show is still in its handler, which waits in the error box.
    for (const auto& owned : forms_)
        if (owned.form->Visible() && owned.form->made_) backend_->hideWindow(*owned.form);
    // A window still visible goes through its hide handler, so the control panel saves.
    while (!forms_.empty()) {
        // The last adopted window goes first, so the main window goes last. Each window's hide and
        // destroy handlers run before its window is destroyed and its owner forgets it.
        TForm& form = *forms_.back().form;
        // A session that ends while a window's own show or hide handler waits in the error
        // box: that window is hidden as it stands, and the process ends right after.
        if (form.inShowOrHide_)
            form.visible_ = false;
        else
            form.SetVisible(false);
        Dispatch(form.handler(form.Layout().onDestroy));
        backend_->destroyWindow(form);
        forms_.back().forget();
        forms_.pop_back();
    }
    pressed_ = nullptr;
    hintTarget_ = nullptr;
    active_ = nullptr;
}

void TApplication::Dispatch(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::exception& error) {
        std::string text = error.what();
        // The last character as drawn: the end of a value's isolate (TrFormat) is not drawn.
        std::string_view drawn = text;
        if (drawn.ends_with("\u2069")) drawn.remove_suffix(std::string_view("\u2069").size());
        // A full stop is added when the last drawn byte sorts above '.', so "Cannot read x"
        // becomes "Cannot read x." while text ending in '.' or ')' is kept. After an isolate, the
        // stop follows the isolate's end.
        if (!drawn.empty() && static_cast<unsigned char>(drawn.back()) > '.') text += '.';
        if (ending)
            DiagnosticMessage(text);
        else
            backend_->errorBox(Title, text, userInput_ > 0);
    }
}

void TApplication::Beep() {
    backend_->beep();
}

void TApplication::register_(TTimer& timer) {
    timers_.push_back(&timer);
}

void TApplication::unregister(TTimer& timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), &timer), timers_.end());
    // A held timer that goes away is forgotten, so QuietChanged restarts nothing.
    if (heldTimer_ == &timer) heldTimer_ = nullptr;
    if (backend_) timersChanged();
}

void TApplication::timersChanged() {
    std::optional<int64_t> earliest;
    for (const TTimer* timer : timers_)
        if (timer->due_ && (!earliest || *timer->due_ < *earliest)) earliest = timer->due_;
    // Sets the earliest due time, or none, which clears the wake-up; one wake-up serves every
    // timer.
    backend_->wakeAt(earliest);
}

void TApplication::Wake() {
    if (shutDown_) return;
    // A tick is no answer to the user, also when it comes while a box raised by a click is open.
    const InputScope ticks(*this, false);
    // The clock is read once, so a tick rescheduled past it does not run again in this call.
    const int64_t now = backend_->now();
    for (;;) {
        TTimer* next = nullptr;
        for (TTimer* timer : timers_)
            if (timer->due_ && *timer->due_ <= now && (!next || *timer->due_ < *next->due_)) next = timer;
        if (!next) break;
        // The next tick follows one period after this one was due, so ticks never drift.
        // A tick missed while the machine slept comes once, and the rhythm goes on from it.
        const int64_t following = *next->due_ + next->interval_;
        // Example: interval 1000, due at 5000 and woken at 5200, gives a next tick at 6000. Woken
        // at 9500 after sleep, 6000 has passed, so the next is 10500 and the missed tick comes
        // once.
        next->due_ = following > now ? following : now + next->interval_;
        // The backend's wake-up is set before the tick runs: a tick that opens the error box
        // waits in its loop, and the timers tick on meanwhile.
        timersChanged();
        // ticking_ names the running timer, so a banner that it holds can restart that timer when
        // shown. The outer value comes back for a Wake nested inside an error box.
        TTimer* const outer = std::exchange(ticking_, next);
        Dispatch(next->onTimer_);
        ticking_ = outer;
    }
    timersChanged();
}

void TApplication::formShown(TForm& form) {
    if (!form.ShowsWithoutActivating()) active_ = &form;
    updateTaskbarButton();
}

void TApplication::formHidden(TForm& form) {
    // A hint or press on the hidden window is dropped, so no hint or click comes from it.
    if (hintTarget_ && &hintTarget_->Form() == &form) MouseOver(nullptr);
    if (pressed_ && &pressed_->Form() == &form) pressed_ = nullptr;
    if (active_ == &form) {
        active_ = nullptr;
        if (!shutDown_) {
            // A banner is never activated: it would take the keys that the user types elsewhere.
            for (auto owned = forms_.rbegin(); owned != forms_.rend(); ++owned) {
                // The latest adopted visible window that activates takes over and is activated.
                if (owned->form->Visible() && !owned->form->ShowsWithoutActivating()) {
                    active_ = owned->form.get();
                    active_->made().activateWindow(*active_);
                    break;
                }
            }
        }
    }
    updateTaskbarButton();
}

bool TApplication::holds(TForm& form) {
    // Only the banner waits: the windows the user opens come when asked.
    if (form.Role() != AccessibleRole::Alert) return false;
    // The hold applies while the desktop is quiet and the setting, when one is given, agrees. The
    // recheck timer runs only while the source changes without telling.
    const DesktopQuiet quiet = backend_->quiet();
    if (!quiet.on || (HoldWhenQuiet && !HoldWhenQuiet())) return false;
    held_ = &form;
    // The tick that showed the banner is remembered, so its period restarts when the banner
    // finally shows.
    if (ticking_) heldTimer_ = ticking_;
    quietRecheckTimer_->SetEnabled(quiet.untold);
    return true;
}

void TApplication::QuietChanged() {
    if (!held_ || shutDown_) return;
    const DesktopQuiet quiet = backend_->quiet();
    quietRecheckTimer_->SetEnabled(quiet.on && quiet.untold);
    if (quiet.on) return;
    TForm& form = *std::exchange(held_, nullptr);
    // The remembered timer counts a fresh period from release. SetVisible asks the desktop again
    // and, with quiet now off, shows the banner.
    if (TTimer* timer = std::exchange(heldTimer_, nullptr)) timer->restart();
    form.SetVisible(true);
}

void TApplication::updateTaskbarButton() {
    const bool present =
        std::any_of(forms_.begin(), forms_.end(), [](const auto& owned) { return owned.form->Visible(); });
    if (present == taskbarButton_) return;
    taskbarButton_ = present;
    backend_->setTaskbarButton(present);
}

// ---------------------------------------------------------------- input

void TApplication::MouseDown(TControl& target, bool doubleClick) {
    const InputScope user(*this, true);
    // A press hides any hint, and a disabled target ends any press in progress.
    MouseOver(nullptr);
    if (!target.Enabled()) {
        pressed_ = nullptr;
        return;
    }
    if (doubleClick) {
        // The first half of the pair already fired a click; its closing release fires none.
        pressed_ = nullptr;
        // Example: the sequence down, up, double down, up fires onClick once for the first pair
        // and onDblClick once; the last release does nothing.
        swallowNextUp_ = true;
        Dispatch(target.Form().handler(target.Layout().onDblClick));
        return;
    }
    pressed_ = &target;
    swallowNextUp_ = false;
}

void TApplication::MouseUp(TControl& target) {
    const InputScope user(*this, true);
    // A click needs the release on the control that was pressed, with no double click before it.
    const bool click = pressed_ == &target && !swallowNextUp_;
    pressed_ = nullptr;
    swallowNextUp_ = false;
    if (click) Dispatch(target.Form().handler(target.Layout().onClick));
}

void TApplication::Clicked(TControl& control) {
    const InputScope user(*this, true);
    if (!control.Enabled()) return;
    if (auto* radio = dynamic_cast<TRadioButton*>(&control)) radio->SetChecked(true);
    Dispatch(control.Form().handler(control.Layout().onClick));
}

std::optional<KeyPress> TypedKey(uint32_t character, bool alt) {
    if (character <= ' ' || character >= 0x7f) return std::nullopt;
    return KeyPress{Key::Char, char(character), alt};
}

bool TApplication::KeyPressed(TForm& form, KeyPress press) {
    const InputScope user(*this, true);
    TControl* focused = form.ActiveControl();
    const bool onButton =
        focused && (focused->Kind() == ComponentKind::Button || focused->Kind() == ComponentKind::RadioButton);
    switch (press.key) {
    case Key::Enter: {
        // Enter presses the focused push button, or else the first default button in layout order.
        // The return says whether a button was pressed.
        TControl* target = focused && focused->Kind() == ComponentKind::Button ? focused : nullptr;
        for (const auto& control : form.Controls())
            if (!target && control->Layout().isDefault) target = control.get();
        if (target) Clicked(*target);
        return target != nullptr;
    }
    case Key::Escape:
        return true;  // closes nothing: only the buttons end a window
    case Key::Tab:
    case Key::BackTab:
        form.moveFocus(press.key == Key::Tab ? 1 : -1);
        return true;
    case Key::Up:
    case Key::Down:
    case Key::Left:
    case Key::Right:
        if (!focused || focused->Kind() != ComponentKind::RadioButton) return false;
        form.moveInRadioGroup(press.key == Key::Down || press.key == Key::Right ? 1 : -1);
        return true;
    case Key::Char:
        break;
    }
    // A plain letter works as an accelerator only while a push or radio button has the focus;
    // elsewhere Alt is needed.
    if (!press.alt && !onButton) return false;
    const char key = char(std::tolower(static_cast<unsigned char>(press.ch)));
    for (const auto& control : form.Controls()) {
        // Matched in layout order against the lower-case accelerators; the first enabled match
        // takes the key.
        if (control->AccelKey() != key || !control->Enabled()) continue;
        // The key presses its button and the focus stays where it was, so that Enter
        // afterwards still presses the default button. A frame's key takes the focus to the
        // checked button of the group that it labels, as in a dialog of the system's.
        if (control->Kind() == ComponentKind::Button || control->Kind() == ComponentKind::RadioButton)
            Clicked(*control);
        else if (TControl* entry = form.groupEntry(*control))
            form.SetActiveControl(*entry);
        return true;
    }
    return false;
}

void TApplication::FocusChanged(TControl& control) {
    if (control.Enabled()) control.Form().activeControl_ = &control;
}

void TApplication::Activated(TForm* form) {
    if (form && form->ShowsWithoutActivating()) return;  // activated against its will: no window of ours to count
    active_ = form;
    if (!form) MouseOver(nullptr);
}

void TApplication::ActionRequested(TControl& control, const AccessibleAction& action) {
    // A screen reader's request counts only on a visible, enabled control before shutdown.
    if (shutDown_ || !control.Form().Visible() || !control.Enabled()) return;
    const InputScope user(*this, true);
    const Component& layout = control.Layout();
    Dispatch(control.Form().handler(action.doubleClick ? layout.onDblClick : layout.onClick));
}

void TApplication::CloseRequested(TForm& form) {
    const InputScope user(*this, true);
    form.Close();
}

void TApplication::MouseOver(TControl* control) {
    // What lies under the pointer counts only while it is on the screen: a window that has just
    // hidden may still be reported there.
    if (control && !control->Form().Visible()) control = nullptr;
    // Staying over the same control changes nothing. A new target hides any hint before its own
    // hint may start.
    if (control == hintTarget_) return;
    hintTarget_ = control;
    const bool wasShowing = hintShowing_;
    hideHint();
    // No hint shows while another program is active, or where the control shows none.
    if (!control || !hintsShowOver(*control) || !control->HintShown() || control->EffectiveHint().empty()) return;
    // Moving from one hint to the next is quick; the first one waits for the mouse to rest.
    hintShowTimer_->SetInterval(wasShowing ? kHintShortPause : kHintPause);
    hintShowTimer_->SetEnabled(true);
}

void TApplication::showHint() {
    hintShowTimer_->SetEnabled(false);
    // Checked again, because the program may have lost activation during the pause.
    if (!hintTarget_ || !hintsShowOver(*hintTarget_)) return;
    backend_->showHint(*hintTarget_, hintTarget_->EffectiveHint());
    hintShowing_ = true;
    hintHideTimer_->SetEnabled(true);
}

// While a window of the program is active; over a banner, which is never active, always.
bool TApplication::hintsShowOver(const TControl& control) const {
    return active_ || control.Form().ShowsWithoutActivating();
}

void TApplication::hideHint() {
    // Checks that the timers exist, since they are made only in Initialize.
    if (hintShowTimer_) hintShowTimer_->SetEnabled(false);
    if (hintHideTimer_) hintHideTimer_->SetEnabled(false);
    if (hintShowing_) backend_->hideHint();
    hintShowing_ = false;
}
