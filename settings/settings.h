// The user's settings, how long to wait between reminders and whether a reminder sounds: the
// settings in force, and their store, which LoadSettings reads and SaveSettings writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "settings/choices.h"
#include "settings/selections.h"

// What the program holds of a setting that the panel writes.
struct HeldSetting {
    // In force: last applied in the control panel or last read from the store; 0 until the
    // first load. Any stored integer is taken as it is.
    int32_t code = 0;
    // Whether it holds a setting yet, read or applied. A save writes only those, so a load
    // that failed part way never leads to zeros stored over the user's settings.
    bool set = false;
    // What the store gave it at the last load, or took at the last save; nullopt before that
    // and after a load that failed on it. A save writes a setting only when the one in force
    // differs: the user applied another choice since. A preset or policy that changed underneath
    // is never written in its place, and what the store could not give is replaced.
    std::optional<int32_t> stored;
};
// In the order of kSettings; the rows that the panel does not write are never held.
extern std::array<HeldSetting, kSettings.size()> HeldSettings;
// The delay and the sound held, by name.
extern int32_t& DelayCode;
extern int32_t& SoundFlag;
extern bool& DelayCodeSet;
extern bool& SoundFlagSet;
extern std::optional<int32_t>& StoredDelayCode;
extern std::optional<int32_t>& StoredSoundFlag;
// A save failed: the settings applied are saved at the next load, and as the program ends.
extern bool SavePending;
// A save found another program holding the store. The window never waits for it: the save is
// tried again every kSaveRetryPause from the event loop while this is set, and fails as any
// save does once kSaveRetries tries have passed (the store's bound on a wait); it stays pending
// then. As the program ends, with no loop to come back to, a save waits within the end's bound.
extern bool SaveRetryDue;
inline constexpr int kSaveRetryPause = 100;  // milliseconds
inline constexpr int kSaveRetries = 20;
// Told whenever SavePending or SaveRetryDue changes: the control panel shows a pending save and
// runs the retries.
extern std::function<void()> SaveStateChanged;

// Saves a pending save first, and reads nothing over it while it is still pending. Reads the
// settings the panel writes and brings the selections into line, the buttons of a setting that a policy fixes
// disabled; creates the key when it is missing, with the defaults where they are not already the
// tier below. Store errors are raised, not caught: what was read before the failing step stays.
void LoadSettings(const Selections& selections);
// Writes the settings the user changed since the last load, all in one save, creating the key
// when missing; writes nothing when none changed, and does nothing when it cannot open the key.
// What the registry keeps of them, under a preset or a policy, is the registry's rule. A failed
// save raises the store's error with the values not saved, and stays pending; one that finds the
// store busy returns with SaveRetryDue set, until its tries run out.
void SaveSettings();
// Apply: each setting that the panel writes takes its checked choice, and is held from now on.
void ApplySelections(const Selections& selections);
// Whether a reminder waits out the desktop's quiet: the value in force, as the others are
// read, else the default. Never written: an administrator or the user sets it by hand. A value
// that cannot be read holds the reminder, and is said on the diagnostics, not in a box that
// would break the quiet.
bool ReadHoldWhenQuiet();
