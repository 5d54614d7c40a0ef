// The settings rules, and LoadSettings / SaveSettings against the store of this build: the
// registry files on Linux, the real registry under Wine. The same tables run on both.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fake/fake_backend.h"
#include "settings/settings.h"
#include "tests/registry_fixture.h"

namespace {

constexpr const char* kPolicyKey = "Software\\Policies\\QuorwickSoftware\\BL";

// The control panel's radio buttons alone: five delay buttons on the window, two sound
// buttons in a group box, as the panel has them.
FormLayout SelectionsLayout() {
    FormLayout layout{{.name = "Panel", .kind = ComponentKind::Form}};
    for (const DelayChoice& choice : kDelayChoices)
        // clang-format off
        layout.push_back({.name = choice.button, .kind = ComponentKind::RadioButton, .parent = "Panel",
                          .checked = choice.code == kDefaultDelayCode});
    // clang-format on
    layout.push_back({.name = "Sound", .kind = ComponentKind::GroupBox, .parent = "Panel"});
    layout.push_back({.name = "On", .kind = ComponentKind::RadioButton, .parent = "Sound", .checked = true});
    layout.push_back({.name = "Off", .kind = ComponentKind::RadioButton, .parent = "Sound"});
    return layout;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        Application->Initialize();
        panel = std::make_unique<TForm>(SelectionsLayout(), Handlers{});
        store = MakeRegistryFixture();
        store->reset();
        freshProcess();
    }

    // The process-wide settings as a new process has them.
    static void freshProcess() {
        DelayCode = SoundFlag = 0;
        DelayCodeSet = SoundFlagSet = SavePending = false;
        StoredDelayCode = StoredSoundFlag = std::nullopt;
    }

    TRadioButton& button(const std::string& name) { return dynamic_cast<TRadioButton&>(*panel->FindControl(name)); }
    Selections selections() {
        Selections s{};
        for (size_t row = 0; row < kDelayChoices.size(); ++row) s.delay[row] = &button(kDelayChoices[row].button);
        s.soundOn = &button("On");
        s.soundOff = &button("Off");
        return s;
    }
    // The checked delay button's caption, or "" when none is checked.
    std::string delayShown() {
        for (size_t row = 0; row < kDelayChoices.size(); ++row)
            if (selections().delay[row]->Checked()) return kDelayChoices[row].caption;
        return "";
    }
    std::string soundShown() { return button("On").Checked() ? "On" : button("Off").Checked() ? "Off" : ""; }
    void storeBoth(uint32_t delay, uint32_t sound) {
        store->put(kSettingsKey, kDelayValue, Dword(delay));
        store->put(kSettingsKey, kSoundValue, Dword(sound));
    }
    std::optional<RegistryValue> stored(const char* name) { return store->get(kSettingsKey, name); }
    std::string loadError() {
        try {
            LoadSettings(selections());
        } catch (const ERegistryException& error) {
            return error.what();
        }
        return "";
    }

    std::unique_ptr<TForm> panel;
    std::unique_ptr<RegistryFixture> store;
};

TEST_F(Settings, TheChoiceComesFromTheFirstCheckedOfTheFirstFourButtons) {
    for (const DelayChoice& choice : kDelayChoices) {
        button(choice.button).SetChecked(true);
        EXPECT_EQ(DelayFromSelection(selections()).code, choice.code) << choice.caption;
    }
    button("RadioButton5").SetChecked(false);  // none checked at all: the last choice remains
    EXPECT_EQ(DelayFromSelection(selections()).period(), 5400000);
    EXPECT_EQ(DelayFromSelection(selections()).code, 5);
    DelayCode = 2;
    ApplySelections(selections());
    EXPECT_EQ(DelayCode, 5) << "Apply stores the code of the period it sets";
}

TEST_F(Settings, CodesSetTheSelectionsOnlyWhenTheyNameAChoice) {
    struct Case {
        int32_t code;
        const char* delay;         // from "60 mins"
        const char* soundFromOn;   // from "On"
        const char* soundFromOff;  // from "Off"
    };
    for (const Case& c : std::vector<Case>{{1, "15 mins", "On", "On"},
                                           {0, "60 mins", "Off", "Off"},
                                           {2, "30 mins", "On", "Off"},
                                           {5, "90 mins", "On", "Off"},
                                           {7, "60 mins", "On", "Off"},
                                           {-1, "60 mins", "On", "Off"}}) {
        button("RadioButton4").SetChecked(true);
        SelectDelay(selections(), c.code);
        EXPECT_EQ(delayShown(), c.delay) << c.code;
        button("On").SetChecked(true);
        SelectSound(selections(), c.code);
        EXPECT_EQ(soundShown(), c.soundFromOn) << c.code;
        button("Off").SetChecked(true);
        SelectSound(selections(), c.code);
        EXPECT_EQ(soundShown(), c.soundFromOff) << c.code;
    }
}

TEST_F(Settings, SoundCodeFromTheSelectionKeepsTheCodeInForceWhenNeitherIsChecked) {
    EXPECT_EQ(SoundFromSelection(selections(), 2), kSoundOn);
    button("Off").SetChecked(true);
    EXPECT_EQ(SoundFromSelection(selections(), 2), kSoundOff);
    button("Off").SetChecked(false);
    EXPECT_EQ(SoundFromSelection(selections(), 2), 2);
}

// The defaults are the lowest tier: a user's copy gets only the key, the machine's key itself
// (an elevated program on Windows) the two values.
TEST_F(Settings, FirstLoadCreatesTheKeyWithTheDefaults) {
    button("RadioButton4").SetChecked(true);
    button("Off").SetChecked(true);
    LoadSettings(selections());
    EXPECT_TRUE(store->keyExists(kSettingsKey));
    EXPECT_EQ(stored(kDelayValue), FirstStartValue(*store, 2));
    EXPECT_EQ(stored(kSoundValue), FirstStartValue(*store, 1));
    EXPECT_EQ(DelayCode, 2);
    EXPECT_EQ(SoundFlag, 1);
    EXPECT_EQ(delayShown(), "60 mins") << "the first load leaves the delay selection alone";
    EXPECT_EQ(soundShown(), "On") << "Sound is read back from the new key";
}

// With no key yet, the defaults are written but for what a policy fixes, which holds at once.
TEST_F(Settings, FirstLoadUnderAPolicyWritesOnlyTheDefaultsItDoesNotFix) {
    struct Case {
        const char* name;
        RegistryFixture::Values policy;
        std::optional<RegistryValue> delayStored, soundStored;
        int32_t delay, sound;
        const char* delayShown;
        const char* soundShown;
        bool delayFixed, soundFixed;
    };
    const Case cases[] = {
        {"sound fixed", {{kSoundValue, Dword(0)}}, FirstStartValue(*store, 2), {}, 2, 0, "30 mins", "Off", false, true},
        {"delay fixed", {{kDelayValue, Dword(4)}}, {}, FirstStartValue(*store, 1), 4, 1, "60 mins", "On", true, false},
        {"both fixed", {{kDelayValue, Dword(5)}, {kSoundValue, Dword(0)}}, {}, {}, 5, 0, "90 mins", "Off", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->reset();
        store->setPolicy(kPolicyKey, c.policy);
        button("RadioButton2").SetChecked(true);
        button("On").SetChecked(true);
        LoadSettings(selections());
        EXPECT_EQ(stored(kDelayValue), c.delayStored);
        EXPECT_EQ(stored(kSoundValue), c.soundStored);
        EXPECT_EQ(DelayCode, c.delay);
        EXPECT_EQ(SoundFlag, c.sound);
        EXPECT_EQ(delayShown(), c.delayShown);
        EXPECT_EQ(soundShown(), c.soundShown);
        EXPECT_EQ(!button("RadioButton2").Enabled(), c.delayFixed);
        EXPECT_EQ(!button("Off").Enabled(), c.soundFixed);
    }
}

// A save without Apply writes nothing back, whatever the store came to hold in the meantime.
TEST_F(Settings, LoadTakesAnyStoredIntegerAndASaveWithoutApplyWritesNothingBack) {
    struct Case {
        uint32_t delay, sound;
        const char* delayShown;
        const char* soundShown;
    };
    for (const Case& c : std::vector<Case>{{3, 0, "45 mins", "Off"},
                                           {5, 1, "90 mins", "On"},
                                           {7, 2, "30 mins", "On"},
                                           {0, 0, "30 mins", "Off"},
                                           {0xFFFFFFFF, 0xFFFFFFFF, "30 mins", "On"}}) {
        button("RadioButton2").SetChecked(true);
        button("On").SetChecked(true);
        storeBoth(c.delay, c.sound);
        LoadSettings(selections());
        EXPECT_EQ(DelayCode, int32_t(c.delay));
        EXPECT_EQ(SoundFlag, int32_t(c.sound));
        EXPECT_EQ(delayShown(), c.delayShown) << c.delay;
        EXPECT_EQ(soundShown(), c.soundShown) << c.sound;
        storeBoth(c.delay + 1, c.sound + 1);
        SaveSettings();
        EXPECT_EQ(stored(kDelayValue), Dword(c.delay + 1));
        EXPECT_EQ(stored(kSoundValue), Dword(c.sound + 1));
        store->reset();
    }
}

TEST_F(Settings, AFailingLoadStopsAtItsStepAndKeepsWhatCameBefore) {
    const RegistryValue binary4{kRegBinary, {2, 0, 0, 0}};
    const RegistryValue dword8{kRegDword, {2, 0, 0, 0, 0, 0, 0, 0}};
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string message;
        int32_t delayAfter;  // the stored delay was taken before the failing step
        const char* delayShown;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"Delay as 4-byte binary", [&] { storeBoth(3, 0), store->put(kSettingsKey, kDelayValue, binary4); },
         "Invalid data type for 'Delay'", 4, "15 mins"},
        {"Delay of 8 bytes", [&] { storeBoth(3, 0), store->put(kSettingsKey, kDelayValue, dword8); },
         "Failed to get data for 'Delay'", 4, "15 mins"},
        {"Delay of 2 bytes", [&] { storeBoth(3, 0), store->put(kSettingsKey, kDelayValue, {kRegDword, {3, 0}}); },
         "Failed to get data for 'Delay'", 4, "15 mins"},
        {"Sound as a string", [&] { storeBoth(3, 0), store->put(kSettingsKey, kSoundValue, {kRegSz, {'1', 0, 0, 0}}); },
         "Invalid data type for 'Sound'", 3, "45 mins"},
    };
    // clang-format on
    for (const Case& c : cases) {
        store->reset();
        c.damage();
        DelayCode = 4;
        SoundFlag = 1;
        button("RadioButton1").SetChecked(true);
        button("On").SetChecked(true);
        EXPECT_EQ(loadError(), c.message) << c.name;
        EXPECT_EQ(DelayCode, c.delayAfter) << c.name;
        EXPECT_EQ(delayShown(), c.delayShown) << c.name;
        EXPECT_EQ(SoundFlag, 1) << c.name;
        EXPECT_EQ(soundShown(), "On") << c.name;
    }
}

#ifdef _WIN32
// Where the user's copy cannot be written, the load still takes the defaults and what a policy
// fixes; an Apply says why it is not saved, with the values, which stay pending.
TEST_F(Settings, WithoutWriteAccessLoadTakesTheDefaultsAndThePolicyAndSavesSayWhy) {
    store->setPolicy(kPolicyKey, {{kDelayValue, Dword(4)}});
    store->denyWrites();
    EXPECT_EQ(loadError(), "") << "the machine's key is there to read";
    EXPECT_EQ(DelayCode, 4);
    EXPECT_EQ(SoundFlag, 1);
    EXPECT_EQ(delayShown(), "60 mins");
    EXPECT_FALSE(button("RadioButton4").Enabled()) << "the policy holds whatever the state of the user's copy";
    SoundFlag = 0;
    const std::string error = ErrorOf([] { SaveSettings(); });
    EXPECT_TRUE(error.starts_with("Registry key HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\"))
        << error;
    EXPECT_TRUE(error.ends_with("(not saved: Sound = 0)")) << error;
    EXPECT_TRUE(SavePending);
}
#else
// Where the user's file cannot be written, the load still takes the defaults and what a policy
// fixes, then says why the new key could not be saved; an Apply says so too, with the values,
// which stay pending.
TEST_F(Settings, WithoutWriteAccessLoadTakesTheDefaultsAndThePolicyAndSavesSayWhy) {
    store->setPolicy(kPolicyKey, {{kDelayValue, Dword(4)}});
    store->denyWrites();
    const std::string cannotSave = "Registry file " + std::string(std::getenv("XDG_CONFIG_HOME")) +
                                   "/brimlet/local-machine.reg cannot be saved: its folder ";
    EXPECT_TRUE(loadError().starts_with(cannotSave)) << loadError();
    EXPECT_EQ(DelayCode, 4);
    EXPECT_EQ(SoundFlag, 1);
    EXPECT_EQ(delayShown(), "60 mins");
    EXPECT_FALSE(button("RadioButton4").Enabled()) << "the policy holds whatever the state of the user's folder";
    SoundFlag = 0;
    const std::string error = ErrorOf([] { SaveSettings(); });
    EXPECT_TRUE(error.starts_with(cannotSave)) << error;
    EXPECT_TRUE(error.ends_with("(not saved: Sound = 0)")) << error;
    EXPECT_TRUE(SavePending);
}
#endif

// A save that fails names every setting it could not save, in the table's order, and keeps them
// in force, to be saved at the next try.
TEST_F(Settings, AFailedSaveNamesEachSettingNotSavedAndKeepsThemPending) {
    storeBoth(1, 1);
    LoadSettings(selections());
    store->denyWrites();
    DelayCode = 3;
    SoundFlag = 0;
    const std::string error = ErrorOf([] { SaveSettings(); });
    EXPECT_TRUE(error.ends_with("(not saved: Delay = 3, Sound = 0)")) << error;
    EXPECT_TRUE(SavePending);
    EXPECT_EQ(DelayCode, 3);
    EXPECT_EQ(SoundFlag, 0);
}

TEST_F(Settings, AHandEditIsSeenAtTheNextLoad) {
    storeBoth(1, 1);
    LoadSettings(selections());
    EXPECT_EQ(delayShown(), "15 mins");
    storeBoth(4, 0);
    LoadSettings(selections());
    EXPECT_EQ(DelayCode, 4);
    EXPECT_EQ(delayShown(), "60 mins");
    EXPECT_EQ(soundShown(), "Off");
}

// A value the last load could not read is replaced by the setting in force at the next save.
TEST_F(Settings, SaveCreatesTheKeyAndReplacesWhatTheLoadCouldNotRead) {
    DelayCode = 3;
    SoundFlag = 0;
    DelayCodeSet = SoundFlagSet = true;
    SaveSettings();
    EXPECT_EQ(stored(kDelayValue), Dword(3));
    EXPECT_EQ(stored(kSoundValue), Dword(0));
    store->put(kSettingsKey, kSoundValue, {kRegBinary, {9}});
    EXPECT_EQ(loadError(), "Invalid data type for 'Sound'");
    SaveSettings();
    EXPECT_EQ(stored(kDelayValue), Dword(3));
    EXPECT_EQ(stored(kSoundValue), Dword(0));
}

TEST_F(Settings, ASaveAfterAFailedLoadWritesOnlyWhatWasRead) {
    // A wrongly typed Delay: nothing was read, so nothing is written over the stored Sound.
    const RegistryValue binary{kRegBinary, {3, 0, 0, 0}};
    store->put(kSettingsKey, kDelayValue, binary);
    store->put(kSettingsKey, kSoundValue, Dword(1));
    EXPECT_EQ(loadError(), "Invalid data type for 'Delay'");
    SaveSettings();
    EXPECT_EQ(stored(kDelayValue), binary);
    EXPECT_EQ(stored(kSoundValue), Dword(1));

    // A wrongly typed Sound, never read: the Delay read is kept, and no Sound is made up.
    store->reset();
    freshProcess();
    const RegistryValue text{kRegSz, {'1', 0, 0, 0}};
    store->put(kSettingsKey, kDelayValue, Dword(4));
    store->put(kSettingsKey, kSoundValue, text);
    EXPECT_EQ(loadError(), "Invalid data type for 'Sound'");
    SaveSettings();
    EXPECT_EQ(stored(kDelayValue), Dword(4));
    EXPECT_EQ(stored(kSoundValue), text);
}

// A value that no tier holds takes its default, without an error, and a save writes nothing
// of it: the defaults are the lowest tier.
TEST_F(Settings, AValueNoTierHoldsTakesItsDefault) {
    const struct {
        const char* name;
        RegistryFixture::Values values;
        int32_t delay, sound;
        const char* delayShown;
        const char* soundShown;
    } rows[] = {
        {"no Delay", {{kSoundValue, Dword(0)}}, 2, 0, "30 mins", "Off"},
        {"no Sound", {{kDelayValue, Dword(3)}}, 3, 1, "45 mins", "On"},
        {"neither", {}, 2, 1, "30 mins", "On"},
    };
    for (const auto& row : rows) {
        for (const bool preset : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (preset ? " in the machine's preset" : " in the key"));
            store->reset();
            freshProcess();
            if (preset)
                store->presetMachine(kSettingsKey, row.values);
            else if (row.values.empty())
                store->put(kSettingsKey, "Other", Dword(0));  // the key, without either
            for (const auto& [name, value] : preset ? RegistryFixture::Values{} : row.values)
                store->put(kSettingsKey, name, value);
            button("RadioButton4").SetChecked(true);
            button("Off").SetChecked(true);
            EXPECT_EQ(loadError(), "");
            EXPECT_EQ(DelayCode, row.delay);
            EXPECT_EQ(SoundFlag, row.sound);
            EXPECT_EQ(delayShown(), row.delayShown);
            EXPECT_EQ(soundShown(), row.soundShown);
            SaveSettings();
            std::optional<RegistryValue> delayHeld, soundHeld;
            for (const auto& [name, value] : preset ? RegistryFixture::Values{} : row.values)
                (name == kDelayValue ? delayHeld : soundHeld) = value;
            const auto held = [&](const char* name) {
                return preset ? store->getCopy(kSettingsKey, name) : stored(name);
            };
            EXPECT_EQ(held(kDelayValue), delayHeld);
            EXPECT_EQ(held(kSoundValue), soundHeld);
        }
    }
}

// A user who may not write the machine's key sees it through a copy of their own: the
// copy's values win, what it lacks comes from the machine's key (the preset), and writes go
// to the copy. A policy's value in range wins over both, and the panel shows it fixed.
TEST_F(Settings, TheMachinesKeyIsSeenThroughTheUsersCopyUnderThePolicy) {
    using Values = RegistryFixture::Values;
    using Kept = std::optional<RegistryValue>;
    const RegistryValue binary{kRegBinary, {3, 0, 0, 0}};
    const Values preset{{"Delay", Dword(4)}, {"Sound", Dword(0)}};
    struct Row {
        const char* name;
        Values machine, copy, policy;
        std::string error;  // of the load; "" when it succeeds
        int32_t delay, sound;
        const char* delayShown;
        const char* soundShown;
        bool delayFixed, soundFixed;
        Kept delayKept, soundKept;  // in the copy after Apply "15 mins" with the sound shown
    };
    // clang-format off
    const Row rows[] = {
        {"no copy", preset, {}, {}, "", 4, 0, "60 mins", "Off", false, false, Dword(1), {}},
        {"the copy's values win", preset, {{"Delay", Dword(1)}, {"Sound", Dword(1)}}, {}, "", 1, 1, "15 mins", "On",
         false, false, Dword(1), Dword(1)},
        {"what the copy lacks comes from the machine", preset, {{"Delay", Dword(3)}}, {}, "", 3, 0, "45 mins", "Off",
         false, false, Dword(1), {}},
        {"each holds one value", {{"Delay", Dword(5)}}, {{"Sound", Dword(0)}}, {}, "", 5, 0, "90 mins", "Off", false,
         false, Dword(1), Dword(0)},
        {"a copy without the machine's key", {}, {{"Delay", Dword(3)}, {"Sound", Dword(0)}}, {}, "", 3, 0, "45 mins",
         "Off", false, false, Dword(1), Dword(0)},
        {"a wrongly typed value in the copy wins", preset, {{"Delay", binary}}, {}, "Invalid data type for 'Delay'", 0,
         0, "30 mins", "On", false, false, binary, {}},
        {"neither holds Delay: the default", {{"Sound", Dword(0)}}, {}, {}, "", 2, 0, "30 mins", "Off", false, false,
         Dword(1), {}},
        {"neither holds Sound: the default", {{"Delay", Dword(4)}}, {}, {}, "", 4, 1, "60 mins", "On", false, false,
         Dword(1), {}},
        {"a preset value of another type is passed over", {{"Delay", Dword(4)}, {"Sound", {kRegSz, {'0', 0, 0, 0}}}},
         {}, {}, "", 4, 1, "60 mins", "On", false, false, Dword(1), {}},
        {"a preset value longer than 4 bytes is passed over", {{"Delay", {kRegDword, {3, 0, 0, 0, 0, 0, 0, 0}}}}, {},
         {}, "", 2, 1, "30 mins", "On", false, false, Dword(1), {}},

        {"the policy wins over the copy", preset, {{"Delay", Dword(5)}, {"Sound", Dword(1)}},
         {{"Delay", Dword(3)}, {"Sound", Dword(0)}}, "", 3, 0, "45 mins", "Off", true, true, Dword(5), Dword(1)},
        {"the policy wins over the preset, value by value", preset, {{"Sound", Dword(0)}}, {{"Delay", Dword(5)}}, "", 5,
         0, "90 mins", "Off", true, false, {}, Dword(0)},
        {"the policy alone", {}, {}, {{"Delay", Dword(1)}, {"Sound", Dword(1)}}, "", 1, 1, "15 mins", "On", true, true,
         {}, {}},
        {"the policy mends what the copy broke", preset, {{"Delay", binary}}, {{"Delay", Dword(2)}}, "", 2, 0,
         "30 mins", "Off", true, false, binary, {}},
        {"a policy out of range is ignored", preset, {{"Delay", Dword(3)}}, {{"Delay", Dword(6)}, {"Sound", Dword(2)}},
         "", 3, 0, "45 mins", "Off", false, false, Dword(1), {}},
        {"a policy of 0 or -1 is ignored", preset, {}, {{"Delay", Dword(0)}, {"Sound", Dword(0xFFFFFFFF)}}, "", 4, 0,
         "60 mins", "Off", false, false, Dword(1), {}},
        {"a policy of another type is ignored", preset, {{"Sound", Dword(1)}},
         {{"Delay", {kRegSz, {'3', 0, 0, 0}}}, {"Sound", binary}}, "", 4, 1, "60 mins", "On", false, false, Dword(1),
         Dword(1)},
        {"a policy longer than 4 bytes is ignored", preset, {}, {{"Delay", {kRegDword, {3, 0, 0, 0, 0, 0, 0, 0}}}}, "",
         4, 0, "60 mins", "Off", false, false, Dword(1), {}},
        {"a policy shorter than 4 bytes is ignored", preset, {{"Sound", Dword(1)}},
         {{"Delay", {kRegDword, {3, 0}}}, {"Sound", {kRegDword, {}}}}, "", 4, 1, "60 mins", "On", false, false, Dword(1),
         Dword(1)},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store->reset();
        store->presetMachine(kSettingsKey, row.machine);
        for (const auto& [name, value] : row.copy) store->putCopy(kSettingsKey, name, value);
        store->setPolicy(kPolicyKey, row.policy);
        button("RadioButton2").SetChecked(true);
        button("On").SetChecked(true);
        freshProcess();

        EXPECT_EQ(loadError(), row.error);
        EXPECT_EQ(DelayCode, row.delay);
        EXPECT_EQ(SoundFlag, row.sound);
        EXPECT_EQ(delayShown(), row.delayShown);
        EXPECT_EQ(soundShown(), row.soundShown);
        if (row.error.empty()) {
            for (const DelayChoice& choice : kDelayChoices) EXPECT_EQ(!button(choice.button).Enabled(), row.delayFixed);
            EXPECT_EQ(!button("On").Enabled(), row.soundFixed);
            EXPECT_EQ(!button("Off").Enabled(), row.soundFixed);
        }
        DelayCode = 1;
        SaveSettings();
        EXPECT_EQ(store->getCopy(kSettingsKey, kDelayValue), row.delayKept);
        EXPECT_EQ(store->getCopy(kSettingsKey, kSoundValue), row.soundKept);
        for (const char* name : {kDelayValue, kSoundValue}) {
            std::optional<RegistryValue> preset;
            for (const auto& [n, value] : row.machine)
                if (n == name) preset = value;
            EXPECT_EQ(store->getMachine(kSettingsKey, name), preset) << "the machine's key is never written";
        }
    }
}

// A save keeps in the user's copy only what differs from the preset or what the copy
// already held, so that a user who never chose anything follows every change to the preset.
TEST_F(Settings, ThePresetKeepsFlowingToAUserWhoNeverChangedIt) {
    using Values = RegistryFixture::Values;
    struct Row {
        const char* name;
        Values copy;
        int32_t delayAfter, soundAfter;  // once the preset has gone from 4 and Off to 2 and On
    };
    const Row rows[] = {
        {"no copy", {}, 2, 1},
        {"a copy with one value of its own", {{"Delay", Dword(3)}}, 3, 1},
        {"a copy that holds the preset's values", {{"Delay", Dword(4)}, {"Sound", Dword(0)}}, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store->reset();
        store->presetMachine(kSettingsKey, {{kDelayValue, Dword(4)}, {kSoundValue, Dword(0)}});
        for (const auto& [name, value] : row.copy) store->putCopy(kSettingsKey, name, value);
        LoadSettings(selections());
        SaveSettings();  // the panel opened and closed, nothing changed
        for (const char* name : {kDelayValue, kSoundValue}) {
            std::optional<RegistryValue> held;
            for (const auto& [n, value] : row.copy)
                if (n == name) held = value;
            EXPECT_EQ(store->getCopy(kSettingsKey, name), held) << name;
        }

        store->presetMachine(kSettingsKey, {{kDelayValue, Dword(2)}, {kSoundValue, Dword(1)}});
        LoadSettings(selections());
        EXPECT_EQ(DelayCode, row.delayAfter);
        EXPECT_EQ(SoundFlag, row.soundAfter);
    }
}

TEST_F(Settings, AnAdministratorsPresetComesBackWhenTheUsersCopyIsDeleted) {
    store->presetMachine(kSettingsKey, {{kDelayValue, Dword(4)}, {kSoundValue, Dword(0)}});
    LoadSettings(selections());
    EXPECT_EQ(delayShown(), "60 mins");
    EXPECT_EQ(soundShown(), "Off");
    EXPECT_EQ(store->getCopy(kSettingsKey, kDelayValue), std::nullopt) << "a load alone makes no copy";

    button("RadioButton1").SetChecked(true);
    DelayCode = DelayFromSelection(selections()).code;
    SaveSettings();
    LoadSettings(selections());
    EXPECT_EQ(DelayCode, 1);
    EXPECT_EQ(store->getMachine(kSettingsKey, kDelayValue), Dword(4));

    store->removeCopy(kSettingsKey);
    LoadSettings(selections());
    EXPECT_EQ(DelayCode, 4);
    EXPECT_EQ(delayShown(), "60 mins");
}

// A save writes only what the user changed in the panel since the load that set its
// selections: a preset or a policy that changed underneath, while the panel was open, is
// never written in its place, whether the panel hides by Apply or without it.
TEST_F(Settings, ASaveWritesOnlyWhatTheUserChangedSinceTheLoad) {
    using Values = RegistryFixture::Values;
    using Kept = std::optional<RegistryValue>;
    const Values preset{{kDelayValue, Dword(4)}, {kSoundValue, Dword(0)}};
    const Values otherPreset{{kDelayValue, Dword(2)}, {kSoundValue, Dword(1)}};
    struct Row {
        const char* name;
        Values copy, policy;              // at the load
        Values presetAfter, policyAfter;  // changed under the open panel
        const char* delayChosen;          // the delay button clicked before Apply; nullptr: none
        bool apply;
        Kept delayKept, soundKept;     // in the copy after the save
        int32_t delayNext, soundNext;  // at the next load
    };
    // clang-format off
    const Row rows[] = {
        {"a policy lifted, Apply", {{kDelayValue, Dword(1)}}, {{kDelayValue, Dword(5)}}, preset, {}, nullptr, true,
         Dword(1), {}, 1, 0},
        {"a policy lifted, no Apply", {{kDelayValue, Dword(1)}}, {{kDelayValue, Dword(5)}}, preset, {}, nullptr, false,
         Dword(1), {}, 1, 0},
        {"a policy lifted from a value the copy lacks, Apply", {}, {{kDelayValue, Dword(5)}, {kSoundValue, Dword(1)}},
         preset, {}, nullptr, true, {}, {}, 4, 0},
        {"the preset changed, Apply", {}, {}, otherPreset, {}, nullptr, true, {}, {}, 2, 1},
        {"the preset changed, no Apply", {}, {}, otherPreset, {}, nullptr, false, {}, {}, 2, 1},
        {"the preset changed, the copy's own values stay", {{kSoundValue, Dword(0)}}, {}, otherPreset, {}, nullptr,
         true, {}, Dword(0), 2, 0},
        {"the preset changed, the user chose another delay", {}, {}, otherPreset, {}, "RadioButton5", true, Dword(5),
         {}, 5, 1},
        {"a policy came: the user's choice is not written under it", {}, {}, preset, {{kDelayValue, Dword(3)}},
         "RadioButton1", true, {}, {}, 3, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store->reset();
        freshProcess();
        store->presetMachine(kSettingsKey, preset);
        for (const auto& [name, value] : row.copy) store->putCopy(kSettingsKey, name, value);
        store->setPolicy(kPolicyKey, row.policy);
        LoadSettings(selections());

        store->presetMachine(kSettingsKey, row.presetAfter);
        store->setPolicy(kPolicyKey, row.policyAfter);
        if (row.delayChosen) button(row.delayChosen).SetChecked(true);
        if (row.apply) {  // as the panel's Apply does
            DelayCode = DelayFromSelection(selections()).code;
            SoundFlag = SoundFromSelection(selections(), SoundFlag);
            DelayCodeSet = SoundFlagSet = true;
        }
        SaveSettings();
        EXPECT_EQ(store->getCopy(kSettingsKey, kDelayValue), row.delayKept);
        EXPECT_EQ(store->getCopy(kSettingsKey, kSoundValue), row.soundKept);
        LoadSettings(selections());
        EXPECT_EQ(DelayCode, row.delayNext);
        EXPECT_EQ(SoundFlag, row.soundNext);
    }
}

// The usual rollout: the program first, the preset later. Nothing the first start or a save
// without a change wrote stands in the preset's way.
TEST_F(Settings, APresetAddedAfterTheFirstStartReachesTheUser) {
    for (const bool machineKey : {false, true}) {
        SCOPED_TRACE(machineKey ? "the machine's key, without values" : "no key at all");
        if (!machineKey && store->writesMachineKey()) continue;  // that first start writes the machine's key itself
        store->reset();
        freshProcess();
        if (machineKey) store->presetMachine(kSettingsKey, {});
        LoadSettings(selections());
        EXPECT_EQ(DelayCode, 2);
        EXPECT_EQ(SoundFlag, 1);
        SaveSettings();
        store->presetMachine(kSettingsKey, {{kDelayValue, Dword(4)}, {kSoundValue, Dword(0)}});
        LoadSettings(selections());
        EXPECT_EQ(DelayCode, 4);
        EXPECT_EQ(SoundFlag, 0);
        EXPECT_EQ(delayShown(), "60 mins");
    }
}

}  // namespace
