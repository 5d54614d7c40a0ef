// The platform layer's own rules, on a small window of its own: timers, visibility,
// clicks, hints and the error box's text.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fake/fake_backend.h"

namespace {

// Each test gets a fresh fake backend and application, and one hidden window "Main" that holds a
// label with no hint or handlers, a button with its own hint and a disabled 1000 ms timer. The
// handlers write into the two vectors below, so each test reads from them what ran and when.
class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty session: these tests drive the fake directly instead of running a program
        // through it.
        FakeBackend::PrepareNext({});
        // Initialize comes before the title is set, because a new run clears the title (see
        // ANewRunStartsClean). The error box takes its caption from this title.
        Application->Initialize();
        Application->Title = "Test";
        // clang-format off
        FormLayout layout{
            {.name = "Main", .kind = ComponentKind::Form, .hint = "window hint", .showHint = true,
             .onClick = "MainClick", .onDblClick = "MainDblClick", .onShow = "MainShow", .onHide = "MainHide"},
            {.name = "Label", .kind = ComponentKind::Label, .parent = "Main"},
            {.name = "Button", .kind = ComponentKind::Button, .parent = "Main", .hint = "own hint"},
            {.name = "Tick", .kind = ComponentKind::Timer, .parent = "Main", .interval = 1000, .enabled = false,
             .onTimer = "Tick"},
        };
        // clang-format on
        auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        // The layout names handlers by string, and this map binds each name. record(name) returns
        // a handler that appends that name; the show and hide handlers append whether the window
        // was already on screen when they ran.
        form = std::make_unique<TForm>(layout, Handlers{{"MainClick", record("click")},
                                                        {"MainDblClick", record("dblclick")},
                                                        {"MainShow", [this] { calls.push_back(onScreenNow()); }},
                                                        {"MainHide", [this] { calls.push_back(onScreenNow()); }},
                                                        {"Tick", [this] { ticks.push_back(Fake().now()); }}});
    }
    // Lets a show or hide handler report whether the fake had put the window on screen before
    // calling it.
    std::string onScreenNow() { return Fake().onScreen("Main") ? "handler while on screen" : "handler while hidden"; }
    // Dereferenced without a check because the fixture's layout always has a timer named "Tick".
    TTimer& timer() { return *form->FindTimer("Tick"); }

    std::unique_ptr<TForm> form;
    // Handler names or on-screen reports, in the order the handlers ran.
    std::vector<std::string> calls;
    // The fake clock's time at each tick, in ms.
    std::vector<int64_t> ticks;
};

// Enabled at 0, the first tick is due at 1000. At 600 the same interval and enabled state are set
// again and the due time stays 1000. A new interval of 2000 restarts the count from 600, so the
// tick is due at 2600. Advancing 5400 to reach 6000 ticks at 2600 and 4600; the tick at 6600 is
// still ahead.
TEST_F(Platform, TimersRestartOnlyWhenAPropertyChanges) {
    timer().SetEnabled(true);
    Fake().advance(600);
    timer().SetInterval(1000);
    timer().SetEnabled(true);
    EXPECT_EQ(*timer().Due(), 1000) << "the same values leave the countdown running";
    timer().SetInterval(2000);
    EXPECT_EQ(*timer().Due(), 2600) << "a new period counts from now";
    Fake().advance(5400);
    EXPECT_EQ(ticks, (std::vector<int64_t>{2600, 4600}));
    // A zero interval leaves the timer enabled but gives it no due time.
    timer().SetInterval(0);
    EXPECT_FALSE(timer().Due()) << "a zero period stops it";
    // Setting 100 would start the timer again, so it is also disabled before the check that the
    // fake has no wake time left.
    timer().SetInterval(100);
    timer().SetEnabled(false);
    EXPECT_FALSE(timer().Due());
    EXPECT_FALSE(Fake().wakeTime()) << "nothing left to wake for";
}

// Suspending for 3500 ms passes the due times 1000, 2000 and 3000. The wake-up delivers a single
// tick at 3500, and the 1000 ms period counts from that tick, so the next is due at 4500, not
// 4000.
TEST_F(Platform, ATickMissedInSleepComesOnceAndTheRhythmGoesOnFromIt) {
    timer().SetEnabled(true);
    Fake().suspend(3500);
    EXPECT_EQ(ticks, (std::vector<int64_t>{3500}));
    EXPECT_EQ(*timer().Due(), 4500);
}

// Hiding a hidden window runs nothing. Show runs its handler before the window reaches the screen,
// and hide runs its handler while the window is still there. Setting the same value twice runs
// nothing, so there are two handler calls in all.
TEST_F(Platform, VisibilityChangesOnlyOnANewValueAndRunsHandlersOffScreen) {
    form->SetVisible(false);
    EXPECT_TRUE(calls.empty());
    form->SetVisible(true);
    form->SetVisible(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"handler while hidden"}));
    EXPECT_TRUE(Fake().onScreen("Main"));
    form->SetVisible(false);
    EXPECT_EQ(calls.back(), "handler while on screen");
    EXPECT_FALSE(Fake().onScreen("Main"));
    EXPECT_EQ(calls.size(), 2u);
}

// The handler captures the pointer by reference, so the pointer is assigned once the form exists.
// The show handler then hides its own form during the show, which must end the process with that
// message.
TEST_F(Platform, AWindowChangingItsOwnVisibilityInItsShowHandlerIsABug) {
    FormLayout layout{{.name = "Selfish", .kind = ComponentKind::Form, .onShow = "Show"}};
    TForm* selfish = nullptr;
    TForm made(layout, {{"Show", [&] { selfish->SetVisible(false); }}});
    selfish = &made;
    EXPECT_DEATH(made.SetVisible(true), "changed its own visibility");
}

// The show handler has already logged one entry, so calls starts at size 1. The click and double
// click on Main are therefore read from the second entry on.
TEST_F(Platform, ADoubleClickFiresOneClickThenTheDoubleClick) {
    form->SetVisible(true);
    // The label has no handlers, and its clicks do not reach Main's handlers.
    Fake().doubleClick("Main", "Label");
    EXPECT_EQ(calls.size(), 1u) << "labels without handlers pass nothing on";
    Fake().doubleClick("Main");
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
              (std::vector<std::string>{"click", "dblclick"}));
    // The press is on the form and the release is on the label. Because the two targets differ, no
    // click is delivered.
    Application->MouseDown(*form, false);
    Application->MouseUp(*form->FindControl("Label"));
    EXPECT_EQ(calls.size(), 3u) << "a press and a release on different targets are no click";
}

TEST_F(Platform, ErrorsLeavingAHandlerGoToTheErrorBoxWithAFullStop) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Disk full", "Disk full."}, {"Done.", "Done."}, {"Failed to get data for 'Delay'", "Failed to get data for 'Delay'"},
        {"Stop!", "Stop!"}, {"Line 3:", "Line 3:."}, {"", ""},
        // A value isolated in a message written from right to left: its own last character counts.
        {"\u2068'Delay'\u2069", "\u2068'Delay'\u2069"}, {"\u2068Delay\u2069", "\u2068Delay\u2069."}};
    // clang-format on
    for (const auto& [message, shown] : cases) {
        // Dispatch runs the callable as a handler, and the runtime_error that leaves it is what
        // raises the box.
        Application->Dispatch([&] { throw std::runtime_error(message); });
        ASSERT_FALSE(Fake().errorBoxes().empty());
        EXPECT_EQ(Fake().errorBoxes().back().text, shown);
        EXPECT_EQ(Fake().errorBoxes().back().caption, "Test");
        // The box is closed after each case, so the next case's box is the last one in the list.
        Fake().pressErrorBoxOK();
    }
}

// A box in answer to the user's click or key takes the focus; one that a tick raises, also
// while such a box is open, or that comes at a show of the program's own, does not.
TEST_F(Platform, AnErrorBoxTakesTheFocusOnlyInAnswerToTheUser) {
    FakeBackend& fake = Fake();
    // fails(what) builds a handler that throws what, so each box's text is that word followed by
    // the added full stop.
    auto fails = [](const char* what) { return [what] { throw std::runtime_error(what); }; };
    FormLayout layout{
        {.name = "Failing", .kind = ComponentKind::Form, .onClick = "Click", .onShow = "Show"},
        {.name = "Go", .kind = ComponentKind::Button, .parent = "Failing", .caption = "&Go", .onClick = "Click"},
        {.name = "Tick", .kind = ComponentKind::Timer, .parent = "Failing", .interval = 1000, .onTimer = "Tick"},
    };
    // In this layout the timer is enabled and ticks every 1000 ms once the window shows.
    TForm failing(layout, {{"Click", fails("click")}, {"Show", fails("show")}, {"Tick", fails("tick")}});
    // The show handler throws. This first box comes from the program's own show, so it does not
    // answer the user.
    failing.SetVisible(true);
    fake.pressErrorBoxOK();
    // A click on Go fails in its handler, which raises a box that answers the user.
    fake.click("Failing", "Go");
    fake.pressErrorBoxOK();
    // While the next box is open, the clock runs 1000 ms. A tick falls due, and its handler fails
    // while the user's box is still up.
    fake.whileErrorBoxOpen = [&] { fake.advance(1000); };
    // Alt+G reaches Go through the '&' in its caption and fails again, raising a user box. The
    // tick's box opened under it is the fourth, and it does not take the focus.
    fake.press("Failing", {Key::Char, 'g', true});
    std::vector<std::pair<std::string, bool>> boxes;
    // Only the text and the focus flag are compared, in the order the boxes opened.
    for (const auto& box : fake.errorBoxes()) boxes.push_back({box.text, box.answersUser});
    EXPECT_EQ(boxes, (std::vector<std::pair<std::string, bool>>{
                         {"show.", false}, {"click.", true}, {"click.", true}, {"tick.", false}}));
    failing.SetVisible(false);
}

// A hint waits for 500 ms of rest: at 499 ms nothing shows, and at 500 it appears. It comes 50 ms
// after the pointer moves to another control while a hint is up, and it goes 2500 ms after it
// showed.
TEST_F(Platform, HintsWaitForTheMouseToRestAndMoveQuickly) {
    form->SetVisible(true);
    Fake().hover("Main", "Label");
    Fake().advance(499);
    EXPECT_FALSE(Fake().hint());
    Fake().advance(1);
    // The label has no hint of its own, so Main's hint is used, since Main has showHint set.
    EXPECT_EQ(Fake().hint(), "window hint") << "a control without a hint shows its window's";
    Fake().hover("Main", "Button");
    Fake().advance(50);
    EXPECT_EQ(Fake().hint(), "own hint");
    // 2499 ms after the button's hint appeared it is still up; one more ms makes 2500.
    Fake().advance(2499);
    EXPECT_TRUE(Fake().hint());
    Fake().advance(1);
    EXPECT_FALSE(Fake().hint()) << "gone after 2500 ms";
    Fake().hover("Main", "Label");
    // With another program active, 1000 ms of rest on the label brings no hint.
    Fake().activateOtherProgram();
    Fake().advance(1000);
    EXPECT_FALSE(Fake().hint()) << "only while a window of the program is active";
}

// A banner comes up over the program the user works in without taking the keyboard: it never
// becomes the active window, so its hide hands activation to nothing; its hint still shows.
TEST_F(Platform, ABannerShowsWithoutBecomingTheActiveWindow) {
    // The banner layout has no border and stays on top. It is created and shown over Main, which
    // is already active.
    form->SetVisible(true);
    // clang-format off
    FormLayout layout{{.name = "Banner", .kind = ComponentKind::Form, .hint = "banner hint", .showHint = true,
                       .border = BorderStyle::None, .stayOnTop = true}};
    // clang-format on
    TForm banner(layout, {});
    banner.SetVisible(true);
    // Showing the banner leaves Main as the active window.
    EXPECT_EQ(Application->ActiveForm(), form.get());
    Fake().activateOtherProgram();
    // The banner is hidden and shown again while another program is active. Nothing is handed
    // activation, so there is no active form.
    banner.SetVisible(false);
    banner.SetVisible(true);
    EXPECT_EQ(Application->ActiveForm(), nullptr);
    Fake().hover("Banner");
    // After the usual hint pause the banner's hint shows, even though the banner was never active.
    Fake().advance(kHintPause);
    EXPECT_EQ(Fake().hint(), "banner hint");
    banner.SetVisible(false);
    // No event the fake logged in the whole test mentions activation.
    for (const std::string& event : Fake().log()) EXPECT_EQ(event.find("activate"), std::string::npos) << event;
}

TEST_F(Platform, OnlyPrintableCharactersButSpaceAreTypedKeys) {
    // Printable ASCII other than space is typed. Space, control characters, DEL, characters beyond
    // ASCII and zero are not.
    const std::vector<std::pair<uint32_t, bool>> cases{{'a', true},   {'Z', true},   {'5', true},   {'!', true},
                                                       {'~', true},   {' ', false},  {'\r', false}, {'\t', false},
                                                       {0x1b, false}, {0x7f, false}, {0xe9, false}, {0x263a, false},
                                                       {0, false}};
    for (const auto& [character, typed] : cases) {
        // The second argument is the Alt state, which the check below expects to be carried into
        // the key press.
        const std::optional<KeyPress> press = TypedKey(character, true);
        EXPECT_EQ(press.has_value(), typed) << character;
        if (!press) continue;
        // Only characters that become a key press reach this comparison.
        EXPECT_EQ(press->ch, char(character));
        EXPECT_TRUE(press->alt);
    }
}

// A run leaves nothing of its own to the next, as tests run the program many times.
TEST_F(Platform, ANewRunStartsClean) {
    // Both hooks are set, the session is ended and the form is shown, so that every kind of state
    // is present for Initialize to clear.
    Application->OnAnotherStart = [] {};
    Application->HoldWhenQuiet = [] { return true; };
    Application->EndSession();
    form->SetVisible(true);
    ASSERT_EQ(Application->ActiveForm(), form.get());
    // A second Initialize in the same process must leave the title, hooks, shutdown state and
    // active form as a new process has them.
    Application->Initialize();
    EXPECT_EQ(Application->Title, "");
    EXPECT_FALSE(Application->OnAnotherStart);
    EXPECT_FALSE(Application->HoldWhenQuiet);
    EXPECT_FALSE(Application->ShuttingDown());
    EXPECT_EQ(Application->ActiveForm(), nullptr);
}

// A disabled control takes no click, no key and no focus, and is drawn so.
TEST_F(Platform, ADisabledControlTakesNoInputAndGivesUpTheFocus) {
    // clang-format off
    FormLayout layout{
        {.name = "Dialog", .kind = ComponentKind::Form},
        {.name = "Go", .kind = ComponentKind::Button, .parent = "Dialog", .caption = "&Go", .tabOrder = 0,
         .isDefault = true, .onClick = "GoClick"},
        {.name = "Stop", .kind = ComponentKind::Button, .parent = "Dialog", .caption = "&Stop", .tabOrder = 1,
         .onClick = "StopClick"},
    };
    // clang-format on
    auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
    // Go is the default button and the first tab stop, so showing the dialog gives it the focus.
    TForm dialog(layout, Handlers{{"GoClick", record("go")}, {"StopClick", record("stop")}});
    FakeBackend& fake = Fake();
    dialog.SetVisible(true);
    EXPECT_EQ(fake.focused("Dialog"), "Go");

    // Disabling the focused Go draws it disabled and moves the focus to Stop, the first tab stop
    // left.
    fake.control("Dialog", "Go").SetEnabled(false);
    EXPECT_TRUE(fake.drawnDisabled("Dialog", "Go"));
    EXPECT_EQ(fake.focused("Dialog"), "Stop") << "the focus moves on to the first tab stop";
    // Neither a click on the disabled Go nor its Alt+G does anything, and press returns false
    // because the key is not taken. Tab from Stop skips Go, so the focus stays on Stop.
    fake.click("Dialog", "Go");
    EXPECT_FALSE(fake.press("Dialog", {Key::Char, 'g', true}));
    fake.press("Dialog", {Key::Tab});
    EXPECT_EQ(fake.focused("Dialog"), "Stop");
    EXPECT_TRUE(calls.empty()) << calls.front();

    fake.control("Dialog", "Go").SetEnabled(true);
    EXPECT_FALSE(fake.drawnDisabled("Dialog", "Go"));
    // Once Go is enabled again, Alt+G presses it exactly once.
    fake.press("Dialog", {Key::Char, 'g', true});
    EXPECT_EQ(calls, std::vector<std::string>{"go"});
    dialog.SetVisible(false);
}

}  // namespace
