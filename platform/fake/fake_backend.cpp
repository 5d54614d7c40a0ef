/*
 * Implements the test double behind Fake(). MakeBackend builds a FakeBackend from the Start that
 * PrepareNext left, and records it as the current one. The input methods check that a window can
 * take input and then call the application's input entry points, as a real toolkit would. The
 * Backend overrides record what they are told in logs, sets and vectors, which the inspection
 * methods read back. Time moves only through advance and suspend, which call Application->Wake for
 * a due wake-up.
 */
#include "platform/fake/fake_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace {

// The backend that the last MakeBackend made; the application owns it, and Fake() refuses to run
// before one exists.
FakeBackend* current = nullptr;
// Consumed through std::exchange, so each prepared Start serves one backend, and a backend made
// without PrepareNext gets the defaults.
FakeBackend::Start next;

// Frames of the window styles, in pixels: a title bar and borders.
constexpr int kFrameWidth = 6;
// windowSize adds both to a framed window's client bounds: a 400 by 200 layout comes out 406 by
// 225.
constexpr int kFrameHeight = 25;

}  // namespace

void FakeBackend::PrepareNext(Start start) {
    next = std::move(start);
}

std::unique_ptr<Backend> MakeBackend() {
    auto backend = std::make_unique<FakeBackend>(std::exchange(next, {}));
    current = backend.get();
    return backend;
}

FakeBackend& Fake() {
    if (!current) throw std::logic_error("no fake backend: call Application->Initialize() first");
    return *current;
}

void FakeBackend::advance(int64_t ms) {
    const int64_t until = now_ + ms;
    // A loop, because each Wake reschedules through wakeAt. With a wake-up at 300 that Wake moves
    // to 600, advance(1000) from 0 runs ticks at 300 and 600 and leaves the clock at 1000. The
    // wake-up is reset before Wake, so a Wake that sets nothing ends the loop.
    while (wake_ && *wake_ <= until) {
        now_ = std::max(now_, *wake_);
        wake_.reset();
        Application->Wake();
    }
    now_ = until;
}

void FakeBackend::suspend(int64_t ms) {
    // Unlike advance, the whole time passes first, and a due wake-up fires only once at the
    // resumed time; a tick missed in sleep reaches the core this way.
    now_ += ms;
    if (wake_ && *wake_ <= now_) {
        wake_.reset();
        Application->Wake();
    }
}

TForm& FakeBackend::form(const std::string& name) const {
    // Looks in the application's list first, then among the windows on the screen, which still
    // finds a window shown but no longer listed.
    for (TForm* form : Application->Forms())
        if (form->Name() == name) return *form;
    for (TForm* form : onScreen_)
        if (form->Name() == name) return *form;
    throw std::logic_error("no window " + name);
}

TControl& FakeBackend::control(const std::string& form, const std::string& name) const {
    TControl* control = this->form(form).FindControl(name);
    if (!control) throw std::logic_error(form + " has no control " + name);
    return *control;
}

TControl& FakeBackend::target(const std::string& form, const std::string& control) const {
    return control.empty() ? this->form(form) : this->control(form, control);
}

void FakeBackend::expectMade(const TControl& control) const {
    // A form counts as its own control here, so this checks its own window. abort is used rather
    // than an exception, so no handler that catches errors can hide the broken promise.
    if (made_.count(&control.Form())) return;
    std::fprintf(stderr, "fake backend: told of %s before its window was made\n", control.Name().c_str());
    std::abort();
}

void FakeBackend::checkInput(const std::string& form) const {
    if (openBoxes_ > 0) throw std::logic_error("the error box is open: " + form + " takes no input");
    if (!onScreen(form)) throw std::logic_error(form + " is not on the screen");
}

void FakeBackend::click(const std::string& form, const std::string& control) {
    checkInput(form);
    TControl& target = this->target(form, control);
    // Push and radio buttons report their own click, and take the focus.
    if (target.Kind() == ComponentKind::Button || target.Kind() == ComponentKind::RadioButton) {
        Application->FocusChanged(target);
        Application->Clicked(target);
        return;
    }
    // Any other kind goes through press and release, so the core fires its onClick only if the
    // release lands on the control that was pressed.
    Application->MouseDown(target, false);
    Application->MouseUp(target);
}

void FakeBackend::doubleClick(const std::string& form, const std::string& control) {
    // A double click starts as a single click. Input is checked again because that click's handler
    // may have opened the error box or hidden the window. The second press is then a double click,
    // whose release the core swallows.
    click(form, control);
    checkInput(form);
    TControl& target = this->target(form, control);
    Application->MouseDown(target, true);
    Application->MouseUp(target);
}

bool FakeBackend::press(const std::string& form, KeyPress key) {
    checkInput(form);
    return Application->KeyPressed(this->form(form), key);
}

void FakeBackend::hover(const std::string& form, const std::string& control) {
    // There is no input check: a toolkit may report the pointer over a hidden or blocked window,
    // and MouseOver discards it.
    Application->MouseOver(&target(form, control));
}

void FakeBackend::activateOtherProgram() {
    Application->Activated(nullptr);
}

void FakeBackend::closeRequest(const std::string& form) {
    checkInput(form);
    Application->CloseRequested(this->form(form));
}

void FakeBackend::startAgain() {
    Application->AnotherStart();
}

bool FakeBackend::claimSession() {
    if (start_.anotherRunning) log_.push_back("told the running program");
    return !start_.anotherRunning;
}

void FakeBackend::endSession() {
    Application->EndSession();
}

void FakeBackend::pressErrorBoxOK() {
    if (openBoxes_ == 0) throw std::logic_error("no error box is open");
    --openBoxes_;
}

bool FakeBackend::onScreen(const std::string& form) const {
    return std::any_of(onScreen_.begin(), onScreen_.end(), [&](TForm* f) { return f->Name() == form; });
}

FakeBackend::Place FakeBackend::place(const std::string& form) const {
    for (const auto& [f, place] : places_)
        if (f->Name() == form) return place;
    throw std::logic_error(form + " has never been placed");
}

std::string FakeBackend::focused(const std::string& form) const {
    TControl* control = this->form(form).ActiveControl();
    return control ? control->Name() : std::string();
}

bool FakeBackend::drawnDisabled(const std::string& form, const std::string& control) const {
    return drawnDisabled_.count(&this->control(form, control)) > 0;
}

void FakeBackend::updateEnabled(TControl& control) {
    expectMade(control);
    if (control.Enabled())
        drawnDisabled_.erase(&control);
    else
        drawnDisabled_.insert(&control);
}

bool FakeBackend::drawn(const std::string& form, const std::string& control) const {
    return drawnHidden_.count(&this->control(form, control)) == 0;
}

void FakeBackend::updateShown(TControl& control) {
    expectMade(control);
    if (control.Shown())
        drawnHidden_.erase(&control);
    else
        drawnHidden_.insert(&control);
}

void FakeBackend::createWindow(TForm& form) {
    // The window starts out matching the core's state. Only controls that differ from enabled and
    // shown are recorded, as updateEnabled and updateShown keep them afterwards.
    log_.push_back("create " + form.Name());
    made_.insert(&form);
    for (const auto& control : form.Controls()) {
        if (!control->Enabled()) drawnDisabled_.insert(control.get());
        if (!control->Shown()) drawnHidden_.insert(control.get());
    }
}

void FakeBackend::destroyWindow(TForm& form) {
    log_.push_back("destroy " + form.Name());
    // Every pointer to the window and its controls is dropped, so a later object at the same
    // address starts clean.
    made_.erase(&form);
    for (const auto& control : form.Controls()) drawnDisabled_.erase(control.get()), drawnHidden_.erase(control.get());
    places_.erase(std::remove_if(places_.begin(), places_.end(), [&](auto& entry) { return entry.first == &form; }),
                  places_.end());
}

void FakeBackend::showWindow(TForm& form) {
    expectMade(form);
    log_.push_back("show " + form.Name());
    if (std::find(onScreen_.begin(), onScreen_.end(), &form) == onScreen_.end()) onScreen_.push_back(&form);
}

void FakeBackend::hideWindow(TForm& form) {
    expectMade(form);
    if (std::find(onScreen_.begin(), onScreen_.end(), &form) == onScreen_.end()) return;
    log_.push_back("hide " + form.Name());
    onScreen_.erase(std::remove(onScreen_.begin(), onScreen_.end(), &form), onScreen_.end());
}

void FakeBackend::activateWindow(TForm& form) {
    expectMade(form);
    log_.push_back("activate " + form.Name());
}

void FakeBackend::moveWindow(TForm& form, int left, int top) {
    expectMade(form);
    log_.push_back("move " + form.Name() + " " + std::to_string(left) + " " + std::to_string(top));
    for (auto& [f, place] : places_)
        if (f == &form) {
            place = {left, top};
            return;
        }
    places_.push_back({&form, {left, top}});
}

PixelSize FakeBackend::windowSize(TForm& form) {
    expectMade(form);
    const Component& layout = form.Layout();
    // A layout whose bounds are already the outer size, or a window without a frame, gets no frame
    // added.
    if (layout.outerSize || layout.border == BorderStyle::None) return {layout.bounds.width, layout.bounds.height};
    return {layout.bounds.width + kFrameWidth, layout.bounds.height + kFrameHeight};
}

void FakeBackend::focus(TControl& control) {
    expectMade(control);
    Application->FocusChanged(control);
}

void FakeBackend::run() {
    // Nothing runs if quit came before the loop or the test gave no loop body. An exception ends
    // the loop and is kept for sessionError().
    if (quit_ || !start_.whileRunning) return;
    try {
        start_.whileRunning();
    } catch (const std::exception& error) {
        sessionError_ = error.what();
    }
}

void FakeBackend::errorBox(const std::string& caption, const std::string& text, bool answersUser) {
    errorBoxes_.push_back({caption, text, answersUser});
    ++openBoxes_;
    // The callback is taken before it runs, so it runs once, and a box it opens itself does not
    // run it again. The box stays counted open until pressErrorBoxOK.
    if (auto whileOpen = std::exchange(whileErrorBoxOpen, {})) whileOpen();
}

void FakeBackend::setQuiet(bool on, bool told) {
    // A change that is not told is stored as untold, so the core learns of it only by asking
    // quiet() again.
    quiet_ = {on, !told};
    if (told) Application->QuietChanged();
}

DesktopQuiet FakeBackend::quiet() {
    ++quietAsked_;
    return quiet_;
}
