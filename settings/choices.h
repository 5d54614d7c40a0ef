// The settings' table: each setting's value in the registry, its codes and its default, and
// the delay choices with the control panel's buttons and captions for them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/i18n.h"

// The settings key under HKEY_LOCAL_MACHINE, with its REG_DWORD values.
inline constexpr const char* kSettingsKey = "Software\\QuorwickSoftware\\BL";
inline constexpr const char* kDelayValue = "Delay";
inline constexpr const char* kSoundValue = "Sound";
// 1: a reminder due while the desktop asks for quiet waits for its end; 0: it shows at once.
inline constexpr const char* kHoldWhenQuietValue = "HoldWhenQuiet";
inline constexpr int32_t kDefaultHoldWhenQuiet = 1;

// One delay choice: its stored code, the control panel's radio button and its caption, and the
// minutes between reminders. The build reads this table for the files that list the choices
// (cmake/DelayChoices.cmake): keep one choice to a line.
struct DelayChoice {
    int32_t code;
    const char* button;
    const char* caption;
    int minutes;

    // The reminder period, in milliseconds.
    constexpr int32_t period() const { return minutes * 60 * 1000; }
};

inline constexpr std::array<DelayChoice, 5> kDelayChoices{{
    {1, "RadioButton1", N_("15 mins"), 15},
    {2, "RadioButton2", N_("30 mins"), 30},
    {3, "RadioButton3", N_("45 mins"), 45},
    {4, "RadioButton4", N_("60 mins"), 60},
    {5, "RadioButton5", N_("90 mins"), 90},
}};

inline constexpr int32_t kSoundOn = 1;
inline constexpr int32_t kSoundOff = 0;

// The lowest tier of the store: what no other tier holds takes these. The control panel starts
// with the same choices.
inline constexpr int32_t kDefaultDelayCode = 2;
inline constexpr int32_t kDefaultSoundFlag = kSoundOn;
