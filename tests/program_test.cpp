// The whole program on the test double: its windows, timers, settings and life, driven
// like a user would, on a virtual clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/Brimlet.h"
#include "platform/fake/fake_backend.h"
#include "tests/registry_fixture.h"
#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

namespace {

// One minute of the fake clock, in ms.
constexpr int64_t kMinute = 60000;

// Each test starts from an emptied registry fixture and the process-wide settings of a new
// process. run() then executes the whole program once with a scripted session.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        store = MakeRegistryFixture();
        store->reset();
        freshProcess();
    }

    // The process-wide settings as a new process has them.
    static void freshProcess() {
        // These globals outlive a run, so they are cleared by hand. Tests that run the program
        // several times call this between runs.
        DelayCode = SoundFlag = 0;
        DelayCodeSet = SoundFlagSet = SavePending = false;
        StoredDelayCode = StoredSoundFlag = std::nullopt;
    }

    // Runs the program; the session is what the user does while it runs.
    int run(std::function<void()> session, bool minimized = false, bool anotherRunning = false,
            bool quietAtStart = false) {
        // The session runs inside the program's event loop. The three flags choose a minimised
        // start, another instance already running, and quiet at start-up.
        FakeBackend::PrepareNext({std::move(session), minimized, anotherRunning, quietAtStart});
        const int exitCode = Brimlet();
        // A non-empty session error means the fake caught something wrong during the run, so every
        // run must end without one.
        EXPECT_EQ(Fake().sessionError(), "");
        return exitCode;
    }

    // Reads a value under the program's settings key; the result is empty when the value is
    // absent.
    std::optional<RegistryValue> stored(const char* name) { return store->get(kSettingsKey, name); }
    // Writes both settings as DWORDs, the way a previous run would have left them.
    void storeBoth(uint32_t delay, uint32_t sound) {
        store->put(kSettingsKey, kDelayValue, Dword(delay));
        store->put(kSettingsKey, kSoundValue, Dword(sound));
    }
    // Returns the caption of the checked delay button, in kDelayChoices order, or an empty string
    // if none is checked.
    static std::string delayShown() {
        const Selections choices = Form1->Choices();
        for (size_t row = 0; row < kDelayChoices.size(); ++row)
            if (choices.delay[row]->Checked()) return kDelayChoices[row].caption;
        return "";
    }
    // Counts the log lines that match exactly, such as "show Form2".
    static int count(const std::string& event) {
        const auto& log = Fake().log();
        return int(std::count(log.begin(), log.end(), event));
    }
    // Due time of a timer, relative to now; -1 when it does not run.
    static int64_t dueIn(const TTimer& timer) { return timer.Due() ? *timer.Due() - Fake().now() : -1; }

    // Owned by the fixture, so the store survives across the several runs within one test.
    std::unique_ptr<RegistryFixture> store;
};

// Start-up writes the first-start values (delay code 2, which is 30 minutes), sets the reminder
// timer to 1800000 ms, and shows the banner for 6000 ms with four beeps.
TEST_F(Program, TheRoadOfOneReminder) {
    const int exitCode = run([&] {
        FakeBackend& fake = Fake();
        // At start-up: loaded (creating the key), timed, sounded, shown in the middle of the screen.
        EXPECT_TRUE(fake.onScreen("Form2"));
        // The banner is centred: (1024 - 191) / 2 = 416 and (768 - 25) / 2 = 371. This is the
        // place of the single move logged at the end of the test.
        EXPECT_EQ(fake.place("Form2").left, (1024 - 191) / 2);
        EXPECT_EQ(fake.place("Form2").top, (768 - 25) / 2);
        EXPECT_TRUE(store->keyExists(kSettingsKey));
        EXPECT_EQ(stored(kDelayValue), FirstStartValue(*store, 2));
        EXPECT_EQ(stored(kSoundValue), FirstStartValue(*store, 1));
        EXPECT_EQ(Form1->Timer1.Interval(), 1800000);
        EXPECT_EQ(dueIn(Form1->Timer1), 1800000);
        EXPECT_EQ(dueIn(Form2->Timer2), 6000);
        // Each banner shown with sound on beeps four times.
        EXPECT_EQ(fake.beeps(), 4);
        EXPECT_FALSE(fake.onScreen("Form1"));
        // The taskbar button exists while the banner is up and goes when the banner hides.
        EXPECT_TRUE(fake.taskbarButton());

        // At 5999 ms the banner is still up. At 6000 the banner's own timer hides it and is
        // disabled.
        fake.advance(5999);
        EXPECT_TRUE(fake.onScreen("Form2"));
        fake.advance(1);
        EXPECT_FALSE(fake.onScreen("Form2"));
        EXPECT_FALSE(Form2->Timer2.Enabled());
        EXPECT_FALSE(fake.taskbarButton());

        // The next reminder comes one full period after start-up, not after the hide.
        fake.advance(1800000 - 6000 - 1);
        EXPECT_FALSE(fake.onScreen("Form2"));
        fake.advance(1);
        EXPECT_TRUE(fake.onScreen("Form2"));
        EXPECT_EQ(fake.beeps(), 8);
        EXPECT_EQ(dueIn(Form2->Timer2), 6000);
        EXPECT_EQ(dueIn(Form1->Timer1), 1800000);
        // Only the first show moves the window; the second show keeps the same place.
        EXPECT_EQ(count("move Form2 416 371"), 1) << "placed at its first show only";
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(Fake().errorBoxes().empty());
}

// A click on the banner's label opens the panel. The buttons clicked take effect only on Apply
// (Button1), which writes both values, restarts the timer at 2700000 ms (45 minutes, code 3) and
// hides the panel.
TEST_F(Program, TheRoadOfASettingsChange) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.advance(3000);
        fake.click("Form2", "Label1");
        EXPECT_TRUE(fake.onScreen("Form1"));
        EXPECT_EQ(fake.place("Form1").left, 260);
        EXPECT_EQ(fake.place("Form1").top, 164);
        // Delay code 2 is in force, so its button is checked and holds the focus.
        EXPECT_EQ(fake.focused("Form1"), "RadioButton2") << "the checked delay button is the first tab stop";
        fake.click("Form1", "RadioButton3");
        fake.click("Form1", "RadioButton7");
        EXPECT_EQ(DelayCode, 2) << "a choice is a setting only once applied";
        fake.click("Form1", "Button1");
        EXPECT_EQ(Form1->Timer1.Interval(), 2700000);
        EXPECT_EQ(dueIn(Form1->Timer1), 2700000) << "restarted from the moment of Apply";
        EXPECT_EQ(DelayCode, 3);
        EXPECT_EQ(SoundFlag, 0);
        EXPECT_FALSE(fake.onScreen("Form1"));
        EXPECT_EQ(stored(kDelayValue), Dword(3));
        EXPECT_EQ(stored(kSoundValue), Dword(0));

        // Apply came at 3000 ms, so the next banner is due 2700000 ms later. With the sound now
        // off it is silent, and the beep count stays at the start-up's four.
        fake.advance(2700000);
        EXPECT_TRUE(fake.onScreen("Form2"));
        EXPECT_EQ(fake.beeps(), 4) << "only the start-up reminder sounded";
    });
}

// Each setting's choices in the settings' table are the panel's buttons for it, in its order:
// what a load checks and Apply takes is the button the table names, with its caption.
TEST_F(Program, EachSettingsChoicesAreThePanelsButtonsInTheTablesOrder) {
    run([&] {
        // For each setting, the buttons that the panel returns for it must match the table's rows
        // by name and caption, row by row.
        for (const Setting& setting : kSettings) {
            SCOPED_TRACE(setting.value);
            const std::vector<TRadioButton*> buttons = Form1->Choices().of(setting);
            ASSERT_EQ(buttons.size(), setting.choices.size());
            for (size_t row = 0; row < buttons.size(); ++row) {
                EXPECT_EQ(buttons[row]->Name(), setting.choices[row].button);
                EXPECT_EQ(buttons[row]->Layout().caption, setting.choices[row].caption);
            }
        }
    });
}

// The delay fixed by an administrator's policy at 60 minutes, over the user's own 15: the
// panel shows it and takes no change to it; the rest of the panel works as before.
TEST_F(Program, ASettingFixedByPolicyIsShownAndKeptButNotChanged) {
    // The five delay buttons, from 15 to 90 minutes.
    const char* const delayButtons[] = {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "RadioButton5"};
    // The user's own values: delay 1 (15 minutes) and sound on.
    storeBoth(1, 1);
    // The policy's delay 4 overrides them, so the timer runs at 3600000 ms, one hour.
    store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {{kDelayValue, Dword(4)}});
    run([&] {
        FakeBackend& fake = Fake();
        EXPECT_EQ(Form1->Timer1.Interval(), 3600000);
        // A click anywhere on the banner also opens the panel.
        fake.click("Form2");
        EXPECT_EQ(delayShown(), "60 mins");
        for (const char* name : delayButtons) {
            EXPECT_FALSE(fake.control("Form1", name).Enabled()) << name;
            EXPECT_TRUE(fake.drawnDisabled("Form1", name)) << name;
        }
        EXPECT_TRUE(Form1->RadioButton6.Enabled());
        EXPECT_FALSE(fake.drawnDisabled("Form1", "RadioButton6"));
        // With every delay button disabled, the first tab stop that can take the focus is Apply.
        EXPECT_EQ(fake.focused("Form1"), "Button1") << "the first tab stop that takes the focus";

        fake.click("Form1", "RadioButton1");
        EXPECT_EQ(delayShown(), "60 mins") << "a click does nothing";
        std::vector<std::string> focused;
        // Five Tabs visit Button2, Button3 and RadioButton6, then wrap to Button1 and Button2; no
        // delay button is ever visited.
        for (int tab = 0; tab < 5; ++tab) {
            fake.press("Form1", {Key::Tab});
            focused.push_back(fake.focused("Form1"));
        }
        EXPECT_EQ(focused, (std::vector<std::string>{"Button2", "Button3", "RadioButton6", "Button1", "Button2"}));
        fake.press("Form1", {Key::BackTab});
        // Two BackTabs from Button2 reach Button1 and then RadioButton6.
        fake.press("Form1", {Key::BackTab});
        EXPECT_EQ(fake.focused("Form1"), "RadioButton6");
        // Down moves the sound's check from on to off, while the delay stays at the policy's
        // value.
        fake.press("Form1", {Key::Down});
        EXPECT_TRUE(Form1->RadioButton7.Checked()) << "the sound still takes its keys";
        EXPECT_EQ(delayShown(), "60 mins");
        // Alt+S is the delay frame's key. Because all of that frame's buttons are disabled, the
        // focus stays on RadioButton7.
        fake.press("Form1", {Key::Char, 's', true});
        EXPECT_EQ(fake.focused("Form1"), "RadioButton7") << "the delay's frame key leads to no disabled button";

        // Apply sets the running delay to the policy's 4 and the sound to 0. The stored delay
        // stays at the user's 1, while the stored sound becomes 0.
        fake.click("Form1", "Button1");
        EXPECT_EQ(DelayCode, 4) << "Apply keeps the policy's value";
        EXPECT_EQ(Form1->Timer1.Interval(), 3600000);
        EXPECT_EQ(SoundFlag, 0);
        EXPECT_EQ(stored(kDelayValue), Dword(1)) << "the user's own choice waits for the policy to go";
        EXPECT_EQ(stored(kSoundValue), Dword(0));

        // Lifting the policy takes effect at the next reminder, 60 minutes later. The panel then
        // shows the stored 15 minutes, with its buttons enabled.
        store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {});
        fake.advance(60 * kMinute);
        EXPECT_EQ(delayShown(), "15 mins");
        EXPECT_TRUE(Form1->RadioButton1.Enabled());
        EXPECT_FALSE(fake.drawnDisabled("Form1", "RadioButton1"));
    });
}

// The policy lifted while the panel shows its value fixed: whichever way the panel hides, its
// save leaves the user's own value, and the next reminder brings that back.
TEST_F(Program, APolicyLiftedUnderTheOpenPanelIsNeverWrittenByIt) {
    // The panel can hide in three ways: Apply, Close (Button2, which also ends the program), or a
    // double click on the banner, which dismisses both windows.
    const struct {
        const char* name;
        std::function<void(FakeBackend&)> hide;
    } ways[] = {
        {"Apply", [](FakeBackend& fake) { fake.click("Form1", "Button1"); }},
        {"Close", [](FakeBackend& fake) { fake.click("Form1", "Button2"); }},
        {"a double click", [](FakeBackend& fake) { fake.doubleClick("Form2"); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Each way runs the program afresh, with the registry and process settings reset, the
        // user's values 1 and 1 stored, and a policy delay of 5 (90 minutes).
        store->reset();
        freshProcess();
        storeBoth(1, 1);
        store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {{kDelayValue, Dword(5)}});
        run([&] {
            FakeBackend& fake = Fake();
            fake.click("Form2");
            EXPECT_EQ(delayShown(), "90 mins");
            EXPECT_FALSE(Form1->RadioButton5.Enabled());
            // The policy goes while the panel still shows the delay as fixed. Whatever the panel
            // saves on hiding must leave the stored delay at the user's 1.
            store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {});
            way.hide(fake);
            EXPECT_FALSE(fake.onScreen("Form1"));
            EXPECT_EQ(stored(kDelayValue), Dword(1));
            EXPECT_EQ(stored(kSoundValue), Dword(1));
            // After Close the program is ending, so the rest of the session is skipped.
            if (fake.quitPosted()) return;
            // The 90-minute reminder reads the settings again, now with no policy: the stored 1
            // gives 15 minutes, or 900000 ms.
            fake.advance(90 * kMinute);
            EXPECT_EQ(delayShown(), "15 mins");
            EXPECT_EQ(Form1->Timer1.Interval(), 900000);
        });
    }
}

// Apply with the delay unchanged (30 minutes) at 3000 ms leaves the countdown running 3000 ms into
// its period instead of restarting it.
TEST_F(Program, ApplyingTheChoiceInForceLeavesTheCountdownRunning) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.advance(3000);
        fake.click("Form2");
        fake.click("Form1", "Button1");
        EXPECT_EQ(dueIn(Form1->Timer1), 30 * kMinute - 3000);
    });
}

// With 1 and 1 stored, the user chooses 90 minutes and sound off, then closes the panel from the
// title bar; none of these choices is kept.
TEST_F(Program, AnUnappliedChoiceIsNeitherSavedNorKept) {
    storeBoth(1, 1);
    run([&] {
        FakeBackend& fake = Fake();
        fake.advance(2000);
        fake.click("Form2");
        EXPECT_TRUE(fake.onScreen("Form1"));
        fake.click("Form1", "RadioButton5");
        fake.click("Form1", "RadioButton7");
        fake.closeRequest("Form1");  // the title bar's close box
        EXPECT_FALSE(fake.onScreen("Form1"));
        EXPECT_EQ(stored(kDelayValue), Dword(1));
        EXPECT_EQ(stored(kSoundValue), Dword(1));
        EXPECT_EQ(Form1->Timer1.Interval(), 900000);
        // Right after closing, the panel still shows the unapplied 90 minutes. Only the reminder
        // 15 minutes later reloads the stored 15.
        EXPECT_EQ(delayShown(), "90 mins");
        fake.advance(15 * kMinute);
        EXPECT_EQ(delayShown(), "15 mins") << "the next reminder reads the stored choice again";
        EXPECT_TRUE(Form1->RadioButton6.Checked());
    });
}

// A reminder while the panel shows a choice not yet applied: the banner comes as ever, with the
// period of the settings in force, and the user's checks and focus stay, so Enter applies them.
TEST_F(Program, AReminderLeavesTheOpenPanelsUnappliedChoice) {
    // The reminder at 30 minutes shows and sounds the banner using the settings in force. The
    // panel keeps its unapplied 60 minutes and sound off, with the focus on RadioButton7, where
    // the last click left it.
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "RadioButton4");
        fake.click("Form1", "RadioButton7");
        fake.advance(30 * kMinute);
        EXPECT_TRUE(fake.onScreen("Form2"));
        EXPECT_EQ(fake.beeps(), 8) << "sounded";
        EXPECT_EQ(count("announce Form2"), 2);
        EXPECT_EQ(delayShown(), "60 mins");
        EXPECT_TRUE(Form1->RadioButton7.Checked());
        EXPECT_EQ(fake.focused("Form1"), "RadioButton7");
        EXPECT_EQ(dueIn(Form1->Timer1), 30 * kMinute) << "timed by the settings in force";
        // Enter on a radio button presses the default, Apply, so the panel's choice takes effect
        // and is stored.
        fake.press("Form1", {Key::Enter});
        EXPECT_EQ(DelayCode, 4);
        EXPECT_EQ(SoundFlag, 0);
        EXPECT_EQ(stored(kDelayValue), Dword(4));

        // With the panel closed, the next reminder shows what is stored.
        store->put(kSettingsKey, kDelayValue, Dword(1));
        // Apply at 30 minutes set the next reminder 60 minutes later. That reminder reads the 1
        // that was stored in the meantime.
        fake.advance(60 * kMinute);
        EXPECT_EQ(delayShown(), "15 mins");
    });
}

// Once a policy fixes a setting, the panel's unapplied choice of it yields to the policy.
TEST_F(Program, AnUnappliedChoiceYieldsToAPolicyThatComesMeanwhile) {
    // A policy fixing delay 1 arrives while the panel holds an unapplied 60 minutes. The reminder
    // at 30 minutes replaces the shown delay with the policy's 15 minutes but keeps the unapplied
    // sound off.
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "RadioButton4");
        fake.click("Form1", "RadioButton7");
        store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {{kDelayValue, Dword(1)}});
        fake.advance(30 * kMinute);
        EXPECT_EQ(delayShown(), "15 mins");
        EXPECT_TRUE(Form1->RadioButton7.Checked()) << "the sound, still the user's, stays";
    });
}

// The banner is never the active window, whatever hides around it: the keys typed after the
// panel goes stay where the user types.
TEST_F(Program, TheBannerIsNeverActivated) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        // Alt+B opens About, and Enter then presses About's OK, which returns activation to the
        // panel.
        fake.press("Form1", {Key::Char, 'b', true});  // About
        fake.press("Form3", {Key::Enter});
        EXPECT_EQ(Application->ActiveForm(), Form1) << "About hands activation back to the panel";
        // Alt+A presses Apply, which hides the panel while the banner stays up. No window of the
        // program is then active, and the banner was never activated.
        fake.press("Form1", {Key::Char, 'a', true});  // Apply
        EXPECT_FALSE(fake.onScreen("Form1"));
        EXPECT_TRUE(fake.onScreen("Form2"));
        EXPECT_EQ(Application->ActiveForm(), nullptr);
        EXPECT_EQ(count("activate Form2"), 0);
        // Even a direct report that the banner was activated leaves no active form.
        Application->Activated(Form2);  // a window manager that activates it all the same
        EXPECT_EQ(Application->ActiveForm(), nullptr);
    });
}

// The banner's window is made at start, the panel's and About's only when first needed, from
// what the core set meanwhile; the fake ends the test if it is told of a window before.
TEST_F(Program, OnlyTheBannersWindowIsMadeAtStart) {
    // The policy makes the panel, created later, start with its delay buttons disabled, as the
    // start-up load left them.
    store->setPolicy("Software\\Policies\\QuorwickSoftware\\BL", {{kDelayValue, Dword(4)}});
    run([&] {
        FakeBackend& fake = Fake();
        // Only the banner's window exists at start. The first click creates the panel, and About's
        // window still does not exist.
        EXPECT_EQ(count("create Form2"), 1);
        EXPECT_EQ(count("create Form1") + count("create Form3"), 0);
        fake.click("Form2");
        EXPECT_EQ(count("create Form1"), 1);
        EXPECT_TRUE(fake.drawnDisabled("Form1", "RadioButton1")) << "made as the load left it";
        // Label3, the note about a pending save, is not drawn because nothing is pending.
        EXPECT_FALSE(fake.drawn("Form1", "Label3"));
        EXPECT_EQ(count("create Form3"), 0);
    });
}

// The banner's hint shows while the pointer rests on it, and never once it has hidden, though
// the pointer is still reported over the place where it was.
TEST_F(Program, TheBannersHintShowsOnlyWhileTheBannerIsOnTheScreen) {
    run([&] {
        FakeBackend& fake = Fake();
        // The banner's hint waits for kHintPause and lasts kHintHidePause. It does not come back
        // while the pointer stays, and the rest of the banner's 6000 ms hides the banner.
        fake.hover("Form2", "Label1");
        fake.advance(kHintPause);
        EXPECT_EQ(fake.hint(), "Click to change timing...");
        fake.advance(kHintHidePause);
        EXPECT_FALSE(fake.hint());
        fake.advance(6000 - kHintPause - kHintHidePause);
        EXPECT_FALSE(fake.onScreen("Form2"));
        // After this hover report on the hidden banner, 10 s of rest bring no hint.
        fake.hover("Form2", "Label1");  // the pointer's leave, as the banner hid under it
        fake.advance(10000);
        EXPECT_FALSE(fake.hint());
        // So far 6000 + 10000 = 16000 ms have passed, so this step reaches the 30-minute reminder,
        // and resting on the new banner brings its hint back.
        fake.advance(30 * kMinute - 16000);
        fake.hover("Form2");
        fake.advance(kHintPause);
        EXPECT_EQ(fake.hint(), "Click to change timing...") << "the next banner has it again";
    });
}

// One Brimlet a session: started again, it opens the control panel of the one that runs, shown
// above the other programs and active, the focus on the checked delay, and ends.
TEST_F(Program, StartedAgainItOpensTheRunningOnesPanel) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.advance(10000);
        // At 10 s, a second start opens the running program's panel in front and active, with the
        // focus on the checked RadioButton2. No banner comes with it.
        fake.startAgain();
        EXPECT_TRUE(fake.onScreen("Form1"));
        EXPECT_EQ(Application->ActiveForm(), Form1);
        EXPECT_EQ(fake.focused("Form1"), "RadioButton2");
        EXPECT_EQ(count("bring to front Form1"), 1);
        EXPECT_EQ(count("show Form2"), 1) << "no banner comes with it";
        fake.click("Form1", "RadioButton4");
        // Another start while the panel is open brings it to the front again without a second
        // show, and the focus stays on RadioButton4, where the click left it.
        fake.startAgain();
        EXPECT_EQ(count("show Form1"), 1);
        EXPECT_EQ(count("bring to front Form1"), 2) << "an open panel comes to the front again";
        EXPECT_EQ(fake.focused("Form1"), "RadioButton4") << "where the user left it";
    });
    store->reset();
    // This run has another instance already running. Its session must never run, its only log line
    // is telling the running program, and it creates no window and reads no registry: the key
    // stays absent after the reset.
    const int exitCode = run([&] { ADD_FAILURE() << "a second program ran"; }, false, true);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Fake().log(), std::vector<std::string>{"told the running program"}) << "no window made";
    EXPECT_FALSE(store->keyExists(kSettingsKey)) << "no settings read";
}

TEST_F(Program, ADoubleClickDismissesBothWindowsAndSavesOnce) {
    run([&] {
        FakeBackend& fake = Fake();
        // The sound value is changed in the store behind the program's back and stays 0. The panel
        // opened by the double click's first click hides without any change, so its save writes
        // nothing.
        store->put(kSettingsKey, kSoundValue, Dword(0));  // changed behind the program's back
        fake.doubleClick("Form2", "Label1");
        EXPECT_EQ(count("show Form1"), 1) << "the first click of the pair opened the panel";
        EXPECT_EQ(count("hide Form1"), 1);
        EXPECT_FALSE(fake.onScreen("Form2"));
        EXPECT_FALSE(fake.onScreen("Form1"));
        EXPECT_EQ(stored(kSoundValue), Dword(0)) << "nothing was changed in the panel, so its save wrote nothing";
        // The double click hides the banner, but the banner's timer keeps running to the end of
        // its 6000 ms. That end hides nothing more and opens no panel.
        EXPECT_TRUE(Form2->Timer2.Enabled());
        fake.advance(6000);
        EXPECT_FALSE(Form2->Timer2.Enabled());
        EXPECT_EQ(count("hide Form2"), 1);
        EXPECT_EQ(count("show Form1"), 1);
    });
}

// Close (Button2), pressed after choosing 15 minutes, posts quit without applying, so the stored
// delay keeps its first-start value.
TEST_F(Program, CloseEndsTheProgramAfterSavingOnce) {
    const int exitCode = run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "RadioButton1");
        fake.click("Form1", "Button2");
        EXPECT_TRUE(fake.quitPosted());
        EXPECT_FALSE(fake.onScreen("Form1"));
        EXPECT_EQ(stored(kDelayValue), FirstStartValue(*store, 2)) << "Close does not apply";
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(count("hide Form1"), 1);
    const auto& log = Fake().log();
    // The last four log lines are the banner's hide followed by the destruction of About, the
    // panel and the banner, in that order. Form1 is null afterwards.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"hide Form2", "destroy Form3", "destroy Form1", "destroy Form2"}));
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(Program, EndingWithThePanelOpenSavesItOnceDuringShutdown) {
    // The test runs twice: once ending through the taskbar's close on the banner, once through the
    // end of the session. Both times the panel is open with nothing changed, the 4 written behind
    // it stays, and the panel hides once.
    for (const bool sessionEnd : {false, true}) {
        store->reset();
        const int exitCode = run([&] {
            FakeBackend& fake = Fake();
            fake.click("Form2");
            store->put(kSettingsKey, kDelayValue, Dword(4));  // behind the open panel's back
            if (sessionEnd) {
                fake.endSession();
            } else {
                fake.closeRequest("Form2");  // "Close" on the taskbar button
                EXPECT_TRUE(fake.onScreen("Form1")) << "closing the main window only asks the program to end";
            }
            EXPECT_TRUE(fake.quitPosted());
        });
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(stored(kDelayValue), Dword(4)) << sessionEnd << ": the panel changed nothing and wrote nothing";
        EXPECT_EQ(count("hide Form1"), 1) << sessionEnd;
    }
}

#ifndef _WIN32
// Another program holds the settings file's lock for as long as it lives.
struct HeldLock {
    // Opens the settings file's lock file, creating it if needed, and holds an exclusive flock on
    // it until the destructor closes the descriptor.
    explicit HeldLock(const std::string& file)
        : fd(::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        ::flock(fd, LOCK_EX);
    }
    ~HeldLock() { ::close(fd); }
    int fd;
};

std::string SettingsFile() {
    // The settings file under XDG_CONFIG_HOME whose lock HeldLock takes.
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/brimlet/local-machine.reg";
}

// The end of the session while a save cannot be made: no box waits for anybody, the end comes
// within its bound with exit code 0, and standard error names the file and the values, once:
// the hide on the way out tries the save, and the window's end does not try it again.
TEST_F(Program, TheEndWithThePanelOpenAndTheLockHeldSaysWhatWasNotSavedOnceAndEnds) {
    // Measures, on the real steady clock, how long the end of the session takes while the lock is
    // held throughout.
    double seconds = 0;
    testing::internal::CaptureStderr();
    const int exitCode = run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "RadioButton3");
        HeldLock held(SettingsFile());
        // Every error box is answered at once, so Apply's box does not stop the session.
        fake.whileErrorBoxOpen = [&] { fake.pressErrorBoxOK(); };
        fake.click("Form1", "Button1");  // Apply, which cannot be saved
        // Lets every save retry run out while the lock is still held.
        fake.advance(kSaveRetries * kSaveRetryPause);
        // Reopens the panel, so the session ends with the panel open and its save is tried on the
        // way out.
        fake.click("Form2");
        const auto start = std::chrono::steady_clock::now();
        fake.endSession();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exitCode, 0);
    // kEndBound is in ms, so it is divided by 1000 to compare with seconds.
    EXPECT_LT(seconds, kEndBound / 1000.0);
    EXPECT_EQ(Fake().errorBoxes().size(), 1u) << "Apply's, and none on the way out";
    EXPECT_NE(said.find("brimlet: Registry file " + SettingsFile() + " is held by another program"), std::string::npos)
        << said;
    size_t reports = 0;
    // Counts the reports from the first "(not saved: Delay = 3)" onwards; RadioButton3 stands for
    // code 3. Exactly one report may appear on standard error.
    for (size_t at = said.find("(not saved: Delay = 3)"); at != std::string::npos;
         at = said.find("(not saved:", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << said;
}

// An Apply that finds another program holding the settings does not wait for it: the panel
// takes the next click at once, says that the save is pending, and the save is tried again from
// the event loop until it is made; the note then goes.
TEST_F(Program, AnApplyThatFindsTheLockHeldIsTriedAgainWithoutHoldingUpThePanel) {
    // With delay 2 and sound on stored, Apply of 60 minutes (code 4) while the lock is held must
    // return in under a second and set SavePending.
    storeBoth(2, 1);
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        EXPECT_FALSE(fake.drawn("Form1", "Label3")) << "nothing is pending";
        fake.click("Form1", "RadioButton4");
        auto held = std::make_unique<HeldLock>(SettingsFile());
        const auto start = std::chrono::steady_clock::now();
        fake.click("Form1", "Button1");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0) << "Apply waited for the lock";
        EXPECT_TRUE(SavePending);
        // The banner click reopens the panel at once, and a click on RadioButton5 is taken at
        // once. The pending note Label3 and its text are shown.
        fake.click("Form2");  // the next clicks come through at once
        fake.click("Form1", "RadioButton5");
        EXPECT_TRUE(fake.drawn("Form1", "Label3"));
        EXPECT_NE(Form1->Text().find("The settings are not saved yet"), std::string::npos) << Form1->Text();
        // Halfway through the retries the lock is still held, so there is no box yet and the store
        // still has 2.
        fake.advance(kSaveRetries * kSaveRetryPause / 2);
        EXPECT_TRUE(fake.errorBoxes().empty());
        EXPECT_EQ(stored(kDelayValue), Dword(2));
        // Once the lock is released, the next retry within one pause writes 4, clears SavePending,
        // hides the note and stops Timer3. The unapplied RadioButton5 stays checked.
        held.reset();
        fake.advance(kSaveRetryPause);
        EXPECT_EQ(stored(kDelayValue), Dword(4));
        EXPECT_FALSE(SavePending);
        EXPECT_FALSE(fake.drawn("Form1", "Label3")) << "the save is made: the note goes";
        EXPECT_EQ(Form1->Text().find("not saved"), std::string::npos);
        EXPECT_FALSE(Form1->Timer3.Enabled());
        EXPECT_TRUE(Form1->RadioButton5.Checked()) << "the click made during the retries stays";
        EXPECT_TRUE(fake.errorBoxes().empty());
    });
}

// An Apply that cannot be saved while another program holds the lock past the retries says so,
// and is kept: the open panel says that it is pending; it is saved at the next reminder (and the
// note goes), or as the program ends, never read over by the settings it replaced.
TEST_F(Program, AFailedApplyIsKeptAndSavedAtTheNextReminderOrAtTheEnd) {
    // Two runs: the kept Apply is saved either by the next reminder or by the end of the session.
    for (const bool untilTheEnd : {false, true}) {
        SCOPED_TRACE(untilTheEnd ? "until the end" : "until the next reminder");
        store->reset();
        storeBoth(2, 1);
        run([&] {
            FakeBackend& fake = Fake();
            fake.click("Form2");
            fake.click("Form1", "RadioButton4");
            {
                // The lock is held only within this block, through Apply and all of its retries.
                // The retries' box is answered at once.
                HeldLock held(SettingsFile());
                fake.whileErrorBoxOpen = [&] { fake.pressErrorBoxOK(); };
                fake.click("Form1", "Button1");
                fake.advance(kSaveRetries * kSaveRetryPause);
            }
            // There is one box. It names the file at its start, and at its end the time locked and
            // the unsaved delay 4.
            ASSERT_EQ(fake.errorBoxes().size(), 1u);
            EXPECT_TRUE(fake.errorBoxes()[0].text.starts_with("Registry file " + SettingsFile() +
                                                              " is held by another program"));
            EXPECT_TRUE(fake.errorBoxes()[0].text.ends_with("locked for 2.0 seconds (not saved: Delay = 4)"))
                << fake.errorBoxes()[0].text;
            EXPECT_EQ(stored(kDelayValue), Dword(2));
            // After the retries run out, Timer3 stops and the store still holds 2.
            EXPECT_FALSE(Form1->Timer3.Enabled()) << "no more tries until the next reminder";
            fake.click("Form2");
            EXPECT_TRUE(fake.drawn("Form1", "Label3"));
            if (untilTheEnd) {
                fake.endSession();
                return;
            }
            // One hour after Apply restarted the timer, the reminder saves the kept 4 instead of
            // reading the old 2 back, and the note goes.
            fake.advance(3600000);
            EXPECT_EQ(stored(kDelayValue), Dword(4));
            EXPECT_EQ(DelayCode, 4) << "the reminder did not read the old setting back over the applied one";
            EXPECT_EQ(delayShown(), "60 mins");
            EXPECT_FALSE(fake.drawn("Form1", "Label3"));
        });
        // Either way the store ends with 4, and no further box was raised.
        EXPECT_EQ(stored(kDelayValue), Dword(4));
        EXPECT_EQ(Fake().errorBoxes().size(), 1u);
    }
}
#endif

TEST_F(Program, AWronglyTypedDelayAtStartUpLeavesThePopupUpUntilDismissed) {
    // A delay stored as REG_BINARY has the wrong type. Start-up raises one box with the program's
    // caption that does not take the focus. The banner stays up without its hiding timer, the
    // reminder timer falls back to 30000 ms, and nothing beeps.
    const RegistryValue binary{kRegBinary, {3, 0, 0, 0}};
    store->put(kSettingsKey, kDelayValue, binary);
    store->put(kSettingsKey, kSoundValue, Dword(1));
    run([&] {
        FakeBackend& fake = Fake();
        ASSERT_EQ(fake.errorBoxes().size(), 1u);
        EXPECT_EQ(fake.errorBoxes()[0].caption, "Brimlet");
        EXPECT_EQ(fake.errorBoxes()[0].text, "Invalid data type for 'Delay'");
        EXPECT_FALSE(fake.errorBoxes()[0].answersUser) << "at start-up: it leaves the focus where the user types";
        EXPECT_TRUE(fake.onScreen("Form2"));
        EXPECT_FALSE(Form2->Timer2.Enabled());
        EXPECT_EQ(Form1->Timer1.Interval(), 30000);
        EXPECT_EQ(fake.beeps(), 0);

        // Ticks while the box is open, and after, find the popup already up: nothing happens.
        fake.advance(30000);
        // While the box is open, the fake refuses the click by throwing logic_error.
        EXPECT_THROW(fake.click("Form2"), std::logic_error) << "the box disables the windows";
        fake.pressErrorBoxOK();
        // After OK, the next tick finds the banner still up and raises no second box.
        fake.advance(30000);
        EXPECT_EQ(fake.errorBoxes().size(), 1u);
        EXPECT_TRUE(fake.onScreen("Form2"));

        // The double click dismisses the banner. Nothing was loaded, so the panel's save leaves
        // the binary value and the sound as they were.
        fake.doubleClick("Form2");
        EXPECT_FALSE(fake.onScreen("Form2"));
        EXPECT_EQ(stored(kDelayValue), binary) << "nothing was read, so the panel saved nothing";
        EXPECT_EQ(stored(kSoundValue), Dword(1));
        // Within 30 s the next tick shows the banner again and raises a second box, which again
        // does not take the focus.
        fake.advance(30000);
        EXPECT_TRUE(fake.onScreen("Form2")) << "back within 30 s";
        EXPECT_EQ(fake.errorBoxes().size(), 2u);
        EXPECT_FALSE(fake.errorBoxes()[1].answersUser) << "at a reminder";
        fake.pressErrorBoxOK();

        // Once the value is mended, the next reminder loads it.
        store->put(kSettingsKey, kDelayValue, Dword(1));
        // After dismissal, with the value mended, the next tick loads 15 minutes (900000 ms) and
        // beeps four times, with no new box.
        fake.doubleClick("Form2");
        fake.advance(30000);
        EXPECT_EQ(fake.errorBoxes().size(), 2u);
        EXPECT_EQ(Form1->Timer1.Interval(), 900000);
        EXPECT_EQ(fake.beeps(), 4);
    });
}

TEST_F(Program, TheSessionEndingDuringAReminderErrorSavesThePanelAndEnds) {
    // Windows ends the process as soon as its end-of-session message is handled.
    EXPECT_EXIT(run([&] {
                    FakeBackend& fake = Fake();
                    fake.click("Form2");
                    store->put(kSettingsKey, kDelayValue, {kRegBinary, {3, 0, 0, 0}});
                    fake.whileErrorBoxOpen = [&] {
                        fake.endSession();
                        std::exit(stored(kDelayValue) == Dword(2) && count("destroy Form2") == 1 ? 0 : 1);
                    };
                    fake.advance(30 * kMinute);
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(Program, SilentWhenSoundIsAnythingButOne) {
    // A sound value of 0 or 2 silences the banner, which shows at start-up and at 30 minutes in
    // each run.
    for (const uint32_t sound : {0u, 2u}) {
        storeBoth(2, sound);
        run([&] { Fake().advance(30 * kMinute); });
        EXPECT_EQ(count("show Form2"), 2) << sound;
        EXPECT_EQ(Fake().beeps(), 0) << sound;
    }
}

TEST_F(Program, TheKeyboardPressesTheDefaultOrTheFocusedButton) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        // Esc is taken but does nothing, and Down moves the delay from 30 to 45 minutes. Enter on
        // the radio button presses Apply, which gives code 3.
        EXPECT_TRUE(fake.press("Form1", {Key::Escape}));
        EXPECT_TRUE(fake.onScreen("Form1")) << "Esc does nothing";
        EXPECT_TRUE(fake.press("Form1", {Key::Down}));
        EXPECT_EQ(delayShown(), "45 mins") << "arrows move the check within the group";
        EXPECT_TRUE(fake.press("Form1", {Key::Enter}));
        EXPECT_FALSE(fake.onScreen("Form1")) << "Enter on a radio button presses Apply";
        EXPECT_EQ(DelayCode, 3);

        fake.click("Form2");
        EXPECT_EQ(fake.focused("Form1"), "RadioButton3") << "the focus stays where the user left it";
        // Two Tabs from RadioButton3 reach Button2 (Close), and one more reaches Button3 (About).
        // Enter there presses About, whose OK takes the focus, and 'o' alone presses OK.
        fake.press("Form1", {Key::Tab});
        fake.press("Form1", {Key::Tab});
        EXPECT_EQ(fake.focused("Form1"), "Button2");
        fake.press("Form1", {Key::Tab});
        EXPECT_EQ(fake.focused("Form1"), "Button3");
        fake.press("Form1", {Key::Enter});
        EXPECT_TRUE(fake.onScreen("Form3")) << "Enter on About presses About";
        EXPECT_EQ(fake.focused("Form3"), "Button1");
        fake.press("Form3", {Key::Char, 'o'});
        EXPECT_FALSE(fake.onScreen("Form3"));

        // Alt+X is no key of the panel, so press reports it was not taken. Alt+C in upper case
        // presses Close.
        EXPECT_FALSE(fake.press("Form1", {Key::Char, 'x', true}));
        fake.press("Form1", {Key::Char, 'C', true});
        EXPECT_TRUE(fake.quitPosted()) << "Alt+C presses Close";
    });
}

// A letter key presses its button and leaves the focus where it was, so that Enter, after
// About and its OK, presses what it would have pressed before.
TEST_F(Program, ALetterKeyPressesItsButtonAndLeavesTheFocus) {
    // Each case gives the focus, a key that presses About, and what Enter presses once About is
    // closed. On a radio button or Apply, Enter presses Apply, applying code 3 from RadioButton3.
    // On Close, Enter ends the program, and the code stays 2.
    enum Pressed { Apply, Close };
    const struct {
        const char* focus;
        KeyPress key;
        Pressed enter;  // what Enter presses afterwards
    } cases[] = {
        {"RadioButton3", {Key::Char, 'b', true}, Apply},
        {"RadioButton3", {Key::Char, 'B'}, Apply},  // alone, on a radio button
        {"Button1", {Key::Char, 'b'}, Apply},
        {"Button2", {Key::Char, 'b', true}, Close},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + (c.key.alt ? " Alt+" : " ") + c.key.ch);
        store->reset();
        run([&] {
            FakeBackend& fake = Fake();
            fake.click("Form2");
            fake.click("Form1", "RadioButton3");  // chosen, not applied
            // Sets the focus directly, because the click left it on RadioButton3.
            Form1->SetActiveControl(fake.control("Form1", c.focus));
            EXPECT_TRUE(fake.press("Form1", c.key));
            EXPECT_TRUE(fake.onScreen("Form3"));
            EXPECT_EQ(fake.focused("Form1"), c.focus);
            fake.press("Form3", {Key::Enter});
            EXPECT_FALSE(fake.onScreen("Form3"));
            EXPECT_EQ(Application->ActiveForm(), Form1);
            fake.press("Form1", {Key::Enter});
            EXPECT_FALSE(fake.onScreen("Form1"));
            EXPECT_EQ(DelayCode, c.enter == Apply ? 3 : 2);
            EXPECT_EQ(fake.quitPosted(), c.enter == Close);
        });
    }
}

// A frame's key takes the focus to the checked button of its group, and checks nothing.
TEST_F(Program, AFramesKeyTakesTheFocusToItsGroupsCheckedButton) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "RadioButton7");  // Off, not applied
        Form1->SetActiveControl(fake.control("Form1", "Button3"));
        // Alt+S from Button3 moves the focus to the delay's checked RadioButton2. Then 'o' alone,
        // with the focus on a radio button, moves it to the sound's checked RadioButton7, the
        // unapplied off. Neither key checks anything or closes the panel.
        EXPECT_TRUE(fake.press("Form1", {Key::Char, 's', true}));
        EXPECT_EQ(fake.focused("Form1"), "RadioButton2");
        EXPECT_TRUE(fake.press("Form1", {Key::Char, 'o'})) << "alone, while the focus is on a radio button";
        EXPECT_EQ(fake.focused("Form1"), "RadioButton7");
        EXPECT_EQ(delayShown(), "30 mins");
        EXPECT_TRUE(Form1->RadioButton7.Checked());
        EXPECT_TRUE(fake.onScreen("Form1"));
    });
}

// What a screen reader is told of each window, all from the layouts.
TEST_F(Program, EachWindowTellsScreenReadersWhatTheEyeSees) {
    // The About labels' texts joined in reading order, with their spacing exactly as the labels
    // have it.
    const std::string aboutText =
        "Brimlet Now! Why? Everyone knows that they should drink more water, but never get around to it. Our bodies "
        "need water to remain healthy. It has been recognised that each person should drink about two litres (about "
        "four pints) of good quality water each day. Adjust the Delay value to suit your requirements. The time "
        "selected  will the time  between screen displays of the Brimlet Now! popup. Click Apply to set your "
        "required time. If you click Close, the program will stop running. Keep Brimlet running and keep drinking! "
        "More from www.quorwick.example";
    // One row per window or control: role, accessible name, description, group and shortcut. An
    // empty control name means the window itself.
    const struct {
        const char *form, *control;
        AccessibleRole role;
        std::string name, description;
        const char* group;
        std::string shortcut;
    } expected[] = {
        {"Form2", "", AccessibleRole::Alert, "Brimlet Now !", "Click to change timing...", "", ""},
        {"Form2", "Label1", AccessibleRole::Label, "Brimlet Now !", "Click to change timing...", "", ""},
        {"Form1", "", AccessibleRole::Dialog, "Brimlet - Control Panel", "", "", ""},
        {"Form1", "RadioGroup1", AccessibleRole::Grouping, "Select Delay", "", "", "Alt+S"},
        {"Form1", "RadioButton1", AccessibleRole::RadioButton, "15 mins", "", "RadioGroup1", "Alt+S"},
        {"Form1", "RadioButton5", AccessibleRole::RadioButton, "90 mins", "", "RadioGroup1", "Alt+S"},
        {"Form1", "RadioGroup2", AccessibleRole::Grouping, "Sound", "", "", "Alt+O"},
        {"Form1", "RadioButton6", AccessibleRole::RadioButton, "On", "", "RadioGroup2", "Alt+O"},
        {"Form1", "RadioButton7", AccessibleRole::RadioButton, "Off", "", "RadioGroup2", "Alt+O"},
        {"Form1", "GroupBox1", AccessibleRole::Grouping, "", "", "", ""},
        {"Form1", "Button1", AccessibleRole::PushButton, "Apply", "Apply and continue ...", "", "Alt+A"},
        {"Form1", "Button2", AccessibleRole::PushButton, "Close", "Exit Program", "", "Alt+C"},
        {"Form1", "Button3", AccessibleRole::PushButton, "About", "", "", "Alt+B"},
        {"Form3", "", AccessibleRole::Dialog, "About Brimlet", "", "", ""},
        {"Form3", "Panel1", AccessibleRole::Panel, "", "", "", ""},
        {"Form3", "Label1", AccessibleRole::Heading, "Brimlet Now!", "", "", ""},
        {"Form3", "Label2", AccessibleRole::Label, "Why? ", "", "", ""},
        {"Form3", "Button1", AccessibleRole::PushButton, "OK", "", "", "Alt+O"},
    };
    run([&] {
        for (const auto& row : expected) {
            SCOPED_TRACE(std::string(row.form) + " " + row.control);
            const TControl& control = *row.control ? Fake().control(row.form, row.control) : Fake().form(row.form);
            EXPECT_EQ(control.Role(), row.role);
            EXPECT_EQ(control.AccessibleName(), row.name);
            EXPECT_EQ(control.AccessibleDescription(), row.description);
            // A control in no group reports an empty group name.
            EXPECT_EQ(control.Group() ? control.Group()->Name() : "", row.group);
            EXPECT_EQ(control.Shortcut(), row.shortcut);
        }
        // Read once, in order: each group with its choices, About's text as it is drawn.
        auto names = [](const std::vector<TControl*>& controls) {
            std::vector<std::string> named;
            for (const TControl* control : controls) named.push_back(control->Name());
            return named;
        };
        // The expected reading order of each parent's accessible children; an empty parent means
        // the window.
        const struct {
            TForm* form;
            const char* parent;
            std::vector<std::string> children;
        } trees[] = {
            {Form1,
             "",
             {"GroupBox2", "Label3", "RadioGroup1", "Button2", "Button1", "GroupBox1", "Label1", "Button3", "Label2"}},
            {Form1, "RadioGroup1", {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton4", "RadioButton5"}},
            {Form1, "GroupBox1", {"RadioGroup2"}},
            {Form1, "RadioGroup2", {"RadioButton6", "RadioButton7"}},
            {Form3, "Panel1", {"Label1", "Label2", "Label3", "Label5", "Label6", "Label4"}},
        };
        for (const auto& tree : trees) {
            const TControl& parent = *tree.parent ? *tree.form->FindControl(tree.parent) : *tree.form;
            EXPECT_EQ(names(tree.form->AccessibleChildren(parent)), tree.children) << tree.parent;
        }
        EXPECT_EQ(Form3->Text(), aboutText) << "what the labels say, in reading order";
    });
}

// The banner's two actions do what its click and its double click do.
TEST_F(Program, TheBannersActionsOpenThePanelAndDismiss) {
    run([&] {
        FakeBackend& fake = Fake();
        // The banner offers two actions, open and dismiss, while its label offers none. Once the
        // banner is dismissed, the open action does nothing.
        const auto actions = Form2->AccessibleActions();
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(actions[0].name, "open the control panel");
        EXPECT_EQ(actions[1].name, "dismiss");
        EXPECT_TRUE(fake.control("Form2", "Label1").AccessibleActions().empty()) << "offered once, by the window";
        Application->ActionRequested(*Form2, actions[0]);
        EXPECT_TRUE(fake.onScreen("Form1"));
        EXPECT_EQ(fake.focused("Form1"), "RadioButton2");
        EXPECT_TRUE(fake.onScreen("Form2")) << "the banner stays, as after a click";
        Application->ActionRequested(*Form2, actions[1]);
        EXPECT_FALSE(fake.onScreen("Form2"));
        EXPECT_FALSE(fake.onScreen("Form1"));
        EXPECT_EQ(count("show Form1"), 1);
        Application->ActionRequested(*Form2, actions[0]);
        EXPECT_FALSE(fake.onScreen("Form1")) << "a banner that is gone does nothing";
    });
}

TEST_F(Program, TheBannerIsAnnouncedAtEveryShowAndNoOtherWindowIs) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "Button3");
        // Two banner shows, at start-up and at 30 minutes, give one announcement each, and the
        // panel and About get none.
        fake.advance(30 * kMinute);
        EXPECT_EQ(count("announce Form2"), 2);
        EXPECT_EQ(count("announce Form1") + count("announce Form3"), 0);
        const auto& log = fake.log();
        // The announcement must be the log line right after the banner's first show.
        EXPECT_EQ(*(std::find(log.begin(), log.end(), "show Form2") + 1), "announce Form2") << "right after it shows";
    });
}

// Where the layout fixes a colour, what is drawn next to it reads under every theme.
TEST_F(Program, FixedColoursKeepTheirContrastUnderEveryTheme) {
    const struct Theme {
        const char* name;
        Rgb face, text;
    } themes[] = {
        {"light", {239, 239, 239}, {0, 0, 0}},
        {"dark", {53, 53, 53}, {255, 255, 255}},
        {"dark high contrast", {0, 0, 0}, {255, 255, 255}},
        {"light high contrast", {255, 255, 255}, {0, 0, 0}},
        {"yellow on black", {0, 0, 0}, {255, 255, 0}},
    };
    run([&] {
        for (const Theme& theme : themes) {
            // WindowText maps to the theme's text colour, and every other system colour maps to
            // its face.
            auto themeRgb = [&](Color color) { return color == Color::WindowText ? theme.text : theme.face; };
            for (TForm* form : Application->Forms()) {
                // The form itself and every one of its controls are checked.
                std::vector<const TControl*> all{form};
                for (const auto& control : form->Controls()) all.push_back(control.get());
                for (const TControl* control : all) {
                    SCOPED_TRACE(std::string(theme.name) + ": " + form->Name() + " " + control->Name());
                    const Colors colors = control->EffectiveColors(themeRgb);
                    // A control counts as fixed when its colour or its font colour is a fixed RGB.
                    // Then its background and text must reach kLeastContrast; otherwise its
                    // background must be the theme's face.
                    const bool fixed = FixedRgb(control->EffectiveColor()) || FixedRgb(control->EffectiveFont().color);
                    if (fixed) {
                        EXPECT_GE(Contrast(colors.background, colors.text), kLeastContrast);
                    } else {
                        EXPECT_EQ(colors.background, theme.face) << "the theme's own pairs are the theme's";
                    }
                }
            }
            // Under every theme, the version label keeps a yellow background and the banner's
            // label stays yellow on blue.
            const Colors version = Fake().control("Form1", "Label2").EffectiveColors(themeRgb);
            EXPECT_EQ(version.background, (Rgb{255, 255, 0})) << theme.name;
            const Colors banner = Fake().control("Form2", "Label1").EffectiveColors(themeRgb);
            EXPECT_EQ(banner.text, (Rgb{255, 255, 0})) << theme.name;
            EXPECT_EQ(banner.background, (Rgb{0, 0, 255})) << theme.name;
        }
        // Under the light theme, About's heading keeps the theme's face, because that colour
        // already reads.
        const auto light = [](Color color) { return color == Color::WindowText ? Rgb{0, 0, 0} : Rgb{239, 239, 239}; };
        EXPECT_EQ(Fake().control("Form3", "Label1").EffectiveColors(light).background, (Rgb{239, 239, 239}))
            << "a theme's colour that reads stays";
    });
}

TEST_F(Program, TheAboutWindowComesAndGoesOnItsOwn) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        fake.click("Form1", "Button3");
        EXPECT_TRUE(fake.onScreen("Form3"));
        // About is centred horizontally: (1024 - 544) / 2 = 240. A second About click shows
        // nothing new. Apply, the next banner and its 6000 ms leave About open, and closing it
        // does not end the program.
        EXPECT_EQ(fake.place("Form3").left, (1024 - 544) / 2);
        fake.click("Form1", "Button3");
        EXPECT_EQ(count("show Form3"), 1) << "About again changes nothing";
        fake.click("Form1", "Button1");
        fake.advance(30 * kMinute + 6000);
        EXPECT_TRUE(fake.onScreen("Form3")) << "Apply and the popup leave it open";
        fake.closeRequest("Form3");
        EXPECT_FALSE(fake.onScreen("Form3"));
        EXPECT_FALSE(fake.quitPosted());
    });
}

TEST_F(Program, AMinimisedStartLoadsNothingUntilTheFirstTick) {
    run(
        [&] {
            FakeBackend& fake = Fake();
            // A minimised start shows no banner and reads nothing, so the key stays absent. The
            // first tick at 30000 ms shows the banner and writes the first-start delay.
            EXPECT_FALSE(fake.onScreen("Form2"));
            EXPECT_FALSE(store->keyExists(kSettingsKey));
            fake.advance(30000);
            EXPECT_TRUE(fake.onScreen("Form2"));
            EXPECT_TRUE(store->keyExists(kSettingsKey));
            EXPECT_EQ(stored(kDelayValue), FirstStartValue(*store, 2));
        },
        true);
    // The start minimises exactly once.
    EXPECT_EQ(count("minimize"), 1);
}

TEST_F(Program, AMonthAtAQuarterOfAnHourBringsOnePopupAPeriodWithoutDrift) {
    storeBoth(1, 0);
    // 30 × 24 × 4 = 2880 quarter-hours, with delay 1 and sound off stored.
    constexpr int kReminders = 30 * 24 * 4;
    run([&] {
        FakeBackend& fake = Fake();
        for (int reminder = 1; reminder <= kReminders; ++reminder) {
            fake.advance(15 * kMinute - 1);
            ASSERT_FALSE(fake.onScreen("Form2")) << reminder;
            fake.advance(1);
            ASSERT_TRUE(fake.onScreen("Form2")) << reminder;
            // After the reminder at r × 15 minutes, the next is due at exactly (r + 1) × 15
            // minutes, so no time drifts away over the periods.
            ASSERT_EQ(*Form1->Timer1.Due(), int64_t(reminder + 1) * 15 * kMinute) << reminder;
        }
    });
    // Adding the start-up banner gives 2881 shows and 2881 hides.
    EXPECT_EQ(count("show Form2"), kReminders + 1);
    EXPECT_EQ(count("hide Form2"), kReminders + 1);
}

// Quiet that the desktop asks for, as the program sees it: from `at` (ms after start-up) on,
// `on` or off, told or found out only when asked.
struct QuietChange {
    // ms after start-up at which the change happens.
    int64_t at;
    // Whether quiet begins (true) or ends (false).
    bool on;
    // When false, the fake does not announce the change, and the program learns of it only by
    // asking.
    bool told = true;
};

// Traced from the rows: quiet from 10 to 75 minutes holds the reminders due at 30 and 60 as one
// banner at 75, and the next comes 30 minutes after that show, at 105. Quiet from 5 to 25 minutes
// has nothing due and changes nothing. Quiet at start holds the start-up banner until 10 minutes,
// and the rhythm then runs from 10.
TEST_F(Program, AReminderDueInQuietWaitsForItsEndOnceAndTheRhythmFollowsItsShow) {
    constexpr int64_t kSecond = 1000;
    struct Row {
        const char* what;
        bool quietAtStart;
        std::vector<QuietChange> changes;
        std::vector<int64_t> shows;  // when the banner comes, in ms after start-up
    };
    // A banner already up at 30 minutes 2 s finishes its time. Quiet over 10 to 20 and 25 to 50
    // minutes gives one banner, at 50. In the last row the quiet is never announced: the reminder
    // at 30 minutes asks, then asks every 10 s, so the end at 65 minutes 3 s is found at 65
    // minutes 10 s.
    const std::vector<Row> rows{
        {"held once, however many periods fall in the quiet; shown at its end",
         false,
         {{10 * kMinute, true}, {75 * kMinute, false}},
         {0, 75 * kMinute, 105 * kMinute}},
        {"quiet that ends with nothing held shows nothing",
         false,
         {{5 * kMinute, true}, {25 * kMinute, false}},
         {0, 30 * kMinute, 60 * kMinute, 90 * kMinute}},
        {"the start-up banner waits too",
         true,
         {{10 * kMinute, false}},
         {10 * kMinute, 40 * kMinute, 70 * kMinute, 100 * kMinute}},
        {"a banner on the screen when quiet begins finishes its time",
         false,
         {{30 * kMinute + 2 * kSecond, true}, {40 * kMinute, false}},
         {0, 30 * kMinute, 60 * kMinute, 90 * kMinute}},
        {"quiet that comes and goes: one banner, when the last quiet ends",
         false,
         {{10 * kMinute, true}, {20 * kMinute, false}, {25 * kMinute, true}, {50 * kMinute, false}},
         {0, 50 * kMinute, 80 * kMinute, 110 * kMinute}},
        {"quiet that is never told is asked again every 10 s while a reminder waits",
         false,
         {{10 * kMinute, true, false}, {65 * kMinute + 3 * kSecond, false, false}},
         {0, 65 * kMinute + 10 * kSecond, 95 * kMinute + 10 * kSecond}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // SetUp runs again for each row, so the registry and process settings start fresh.
        SetUp();
        std::vector<int64_t> shows;
        run(
            [&] {
                FakeBackend& fake = Fake();
                auto change = row.changes.begin();
                int seen = 0;
                // Steps the fake clock one second at a time up to 110 minutes. The changes due at
                // a given second are applied before counting, and each new banner show is stamped
                // with that second.
                for (int64_t t = 0; t <= 110 * kMinute; t += kSecond) {
                    if (t > 0) fake.advance(kSecond);
                    for (; change != row.changes.end() && change->at == t; ++change)
                        fake.setQuiet(change->on, change->told);
                    for (; seen < count("show Form2"); ++seen) shows.push_back(t);
                }
                // Four beeps per banner shown; a held reminder that never showed adds none.
                EXPECT_EQ(fake.beeps(), 4 * int(shows.size())) << "every banner shown sounds, none held does";
            },
            false, false, row.quietAtStart);
        EXPECT_EQ(shows, row.shows);
        EXPECT_EQ(count("announce Form2"), int(shows.size()));
        EXPECT_EQ(count("hide Form2"), int(shows.size())) << "each shown banner hides after its time";
    }
}

TEST_F(Program, QuietHoldsNoWindowTheUserOpensAndAsksNothingWhileNothingIsDue) {
    run([&] {
        FakeBackend& fake = Fake();
        fake.click("Form2");
        // Quiet holds neither the panel nor About, which the user opens.
        fake.setQuiet(true);
        EXPECT_TRUE(fake.onScreen("Form1"));
        fake.click("Form1", "Button3");
        EXPECT_TRUE(fake.onScreen("Form3")) << "About comes in quiet";
        const int asked = fake.quietAsked();
        fake.advance(30 * kMinute);
        EXPECT_FALSE(fake.onScreen("Form2"));
        // The reminder due at 30 minutes asks once, finds quiet and is held. The fake's wake time
        // then equals the reminder timer's due time, so there is no 10 s asking while the desktop
        // announces its quiet.
        EXPECT_EQ(fake.quietAsked(), asked + 1) << "asked once, when the reminder fell due";
        EXPECT_EQ(fake.wakeTime(), Form1->Timer1.Due()) << "a desktop that tells of its quiet is not asked again";
        fake.advance(5 * kMinute);
        // Quiet ends at 35 minutes: the held banner shows, and the panel is still open.
        fake.setQuiet(false);
        EXPECT_TRUE(fake.onScreen("Form2"));
        EXPECT_TRUE(fake.onScreen("Form1")) << "the panel stays open through it all";
    });
}

TEST_F(Program, HoldWhenQuietIsReadLikeTheOtherSettingsAndNeverWritten) {
    const std::string policyKey = "Software\\Policies\\QuorwickSoftware\\BL";
    // A REG_SZ holding "0" with its terminator, which is the wrong type for this DWORD setting.
    const RegistryValue text{kRegSz, {'0', 0}};
    struct Row {
        const char* what;
        std::optional<RegistryValue> policy, copy, preset;
        bool held;
    };
    // The rows give the precedence: a valid policy wins, then the user's copy, then the machine
    // preset, then the default of holding. A policy outside 0 and 1 counts as unset, and a value
    // of the wrong type holds without an error box.
    const std::vector<Row> rows{
        {"none set: held", {}, {}, {}, true},
        {"the preset turns it off", {}, {}, Dword(0), false},
        {"the user's copy wins over the preset", {}, Dword(1), Dword(0), true},
        {"the user's copy turns it off", {}, Dword(0), {}, false},
        {"a policy wins over the copy", Dword(1), Dword(0), {}, true},
        {"a policy turns it off", Dword(0), Dword(1), {}, false},
        {"a policy out of range counts as unset", Dword(7), Dword(0), {}, false},
        {"a value of another type holds, with no box in the quiet", {}, text, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // The machine preset always gets the delay and sound, and gets the hold value only when
        // the row has one.
        RegistryFixture::Values preset{{kDelayValue, Dword(2)}, {kSoundValue, Dword(1)}};
        if (row.preset) preset.emplace_back(kHoldWhenQuietValue, *row.preset);
        store->presetMachine(kSettingsKey, preset);
        if (row.copy) store->putCopy(kSettingsKey, kHoldWhenQuietValue, *row.copy);
        store->setPolicy(policyKey, row.policy ? RegistryFixture::Values{{kHoldWhenQuietValue, *row.policy}}
                                               : RegistryFixture::Values{});
        // With quiet at start, the start-up banner appears only where holding is off. The session
        // then ends the quiet, opens the panel and applies.
        run(
            [&] {
                FakeBackend& fake = Fake();
                EXPECT_EQ(fake.onScreen("Form2"), !row.held);
                EXPECT_TRUE(fake.errorBoxes().empty());
                fake.setQuiet(false);
                fake.click("Form2");
                fake.click("Form1", "Button1");
            },
            false, false, true);
        // Apply's save never writes the hold value, so the user's copy ends as it began, including
        // where it was absent.
        EXPECT_EQ(store->getCopy(kSettingsKey, kHoldWhenQuietValue), row.copy)
            << "Apply and the save leave it as it was";
    }
}

}  // namespace
