// The two user settings, how long to wait between reminders and whether a reminder sounds:
// their codes, the rules that tie them to the control panel's radio buttons, and their store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/forms.h"
#include "platform/i18n.h"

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

// The settings in force: last applied in the control panel or last read from the store.
// Both 0 until the first load. Any stored integer is taken as it is.
extern int32_t DelayCode;
extern int32_t SoundFlag;
// Whether each holds a setting yet, read or applied. A save writes only those, so a load
// that failed part way never leads to zeros stored over the user's settings.
extern bool DelayCodeSet;
extern bool SoundFlagSet;
// What the store gave each setting at the last load, or took at the last save; nullopt before
// that and after a load that failed on it. A save writes a setting only when the one in force
// differs: the user applied another choice since. A preset or policy that changed underneath
// is never written in its place, and what the store could not give is replaced.
extern std::optional<int32_t> StoredDelayCode;
extern std::optional<int32_t> StoredSoundFlag;
// A save failed: the settings applied are saved at the next load, and as the program ends.
extern bool SavePending;

// The control panel's radio buttons, which hold the delay and sound selections.
struct Selections {
    std::array<TRadioButton*, 5> delay;  // in the order of kDelayChoices
    TRadioButton* soundOn;
    TRadioButton* soundOff;
};

// The first checked of the first four delay buttons; the last choice when none is.
const DelayChoice& DelayFromSelection(const Selections& selections);
// Codes 1 to 5 check their button; any other code leaves the selection as it is.
void SelectDelay(const Selections& selections, int32_t code);
// 0 checks "Off", 1 checks "On"; any other code leaves the selection as it is.
void SelectSound(const Selections& selections, int32_t code);
// 1 for "On", 0 for "Off", otherwise the code in force.
int32_t SoundFromSelection(const Selections& selections, int32_t current);

// The settings key under HKEY_LOCAL_MACHINE, with its two REG_DWORD values.
inline constexpr const char* kSettingsKey = "Software\\QuorwickSoftware\\BL";
inline constexpr const char* kDelayValue = "Delay";
inline constexpr const char* kSoundValue = "Sound";

// Saves a pending save first. Reads both settings and brings the selections into line, the
// buttons of a setting that a policy fixes disabled; creates the key when it is missing, with
// the defaults where they are not already the tier below. Store errors are raised, not caught:
// what was read before the failing step stays.
void LoadSettings(const Selections& selections);
// Writes the settings the user changed since the last load, both in one save, creating the key
// when missing; writes nothing when none changed, and does nothing when it cannot open the key.
// What the registry keeps of them, under a preset or a policy, is the registry's rule. A failed
// save raises the store's error with the values not saved, and stays pending.
void SaveSettings();
