// The settings' table: each setting's value in the registry, its default, the codes it takes
// and the control panel's buttons and captions for them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/i18n.h"

// The settings key under HKEY_LOCAL_MACHINE, with its REG_DWORD values.
inline constexpr const char* kSettingsKey = "Software\\QuorwickSoftware\\BL";
inline constexpr const char* kDelayValue = "Delay";
inline constexpr const char* kSoundValue = "Sound";
// 1: a reminder due while the desktop asks for quiet waits for its end; 0: it shows at once.
inline constexpr const char* kHoldWhenQuietValue = "HoldWhenQuiet";

// One choice of a setting: its stored code, and the control panel's radio button and its caption.
struct Choice {
    int32_t code;
    const char* button;
    const char* caption;
};

// A delay choice, with the minutes between reminders.
struct DelayChoice : Choice {
    int minutes;

    // The reminder period, in milliseconds.
    constexpr int32_t period() const { return minutes * 60 * 1000; }
};

// The build reads this table for the files that list the choices (cmake/DelayChoices.cmake):
// keep one choice to a line.
inline constexpr std::array<DelayChoice, 5> kDelayChoices{{
    {{1, "RadioButton1", N_("15 mins")}, 15},
    {{2, "RadioButton2", N_("30 mins")}, 30},
    {{3, "RadioButton3", N_("45 mins")}, 45},
    {{4, "RadioButton4", N_("60 mins")}, 60},
    {{5, "RadioButton5", N_("90 mins")}, 90},
}};
inline constexpr int32_t kDefaultDelayCode = 2;

inline constexpr int32_t kSoundOn = 1;
inline constexpr int32_t kSoundOff = 0;
inline constexpr std::array<Choice, 2> kSoundChoices{{
    // TRANSLATORS: the reminder's sound is on.
    {kSoundOn, "RadioButton6", N_("On")},
    {kSoundOff, "RadioButton7", N_("Off")},
}};
inline constexpr int32_t kDefaultSoundFlag = kSoundOn;

inline constexpr int32_t kDefaultHoldWhenQuiet = 1;

// A setting: a REG_DWORD value under kSettingsKey.
struct Setting {
    const char* value;
    // The lowest tier of the store: what no other tier holds takes it. The control panel starts
    // with it checked.
    int32_t defaultCode;
    // The codes an administrator's policy may fix it to.
    int32_t lowest, highest;
    // The control panel's buttons for it, in the order of Selections; none where the panel does
    // not show it.
    std::span<const Choice> choices;
    // Apply takes it from the panel, and the save writes it; otherwise an administrator or the
    // user sets it by hand.
    bool panelWrites;
    // A load that finds no key makes it with the defaults: this setting is read back from the new
    // key then and its buttons show it, where otherwise they stay as they are unless a policy
    // fixes it.
    bool shownWhenKeyMade;
    // Apply takes the last choice when none of the others is checked, as the timer does; otherwise
    // a setting with no button checked keeps its code.
    bool lastUnlessAnother;
};

// The delay choices without their minutes, for the delay's row of kSettings.
inline constexpr auto kDelayButtons = [] {
    std::array<Choice, kDelayChoices.size()> buttons{};
    for (size_t row = 0; row < kDelayChoices.size(); ++row) buttons[row] = kDelayChoices[row];
    return buttons;
}();

// clang-format off
inline constexpr std::array<Setting, 3> kSettings{{
    {kDelayValue, kDefaultDelayCode, kDelayChoices.front().code, kDelayChoices.back().code, kDelayButtons, true, false, true},
    {kSoundValue, kDefaultSoundFlag, kSoundOff, kSoundOn, kSoundChoices, true, true, false},
    {kHoldWhenQuietValue, kDefaultHoldWhenQuiet, 0, 1, {}, false, false, false},
}};
// clang-format on

// The row of the setting stored under VALUE.
constexpr size_t SettingRow(std::string_view value) {
    size_t row = 0;
    while (row < kSettings.size() && kSettings[row].value != value) ++row;
    return row;
}
