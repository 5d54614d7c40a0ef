#include "settings/settings.h"

#include "platform/diagnostics.h"
#include "platform/i18n.h"
#include "platform/registry.h"

int32_t DelayCode = 0;
int32_t SoundFlag = 0;
bool DelayCodeSet = false;
bool SoundFlagSet = false;
bool SavePending = false;
bool SaveRetryDue = false;
std::function<void()> SaveStateChanged;
std::optional<int32_t> StoredDelayCode;
std::optional<int32_t> StoredSoundFlag;

namespace {

// An administrator's policy may fix each value to one of the choices the panel offers.
const std::vector<PolicyRange> kPolicyRanges{
    {kDelayValue, kDelayChoices.front().code, kDelayChoices.back().code},
    {kSoundValue, kSoundOff, kSoundOn},
    {kHoldWhenQuietValue, 0, 1},
};

const std::vector<RegistryDefault> kDefaults{
    {kDelayValue, kDefaultDelayCode},
    {kSoundValue, kDefaultSoundFlag},
    {kHoldWhenQuietValue, kDefaultHoldWhenQuiet},
};

// Every access makes a fresh accessor and sets the root before it opens.
bool OpenSettingsKey(TRegistry& registry, bool canCreate) {
    registry.RootKey = RegistryRoot::LocalMachine;
    registry.PolicyRanges = kPolicyRanges;
    registry.Defaults = kDefaults;
    return registry.OpenKey(kSettingsKey, canCreate);
}

// The buttons of a setting that a policy fixes show its choice and take no input.
template <class Buttons>
void EnableUnlessFixed(const Buttons& buttons, bool fixed) {
    for (TRadioButton* button : buttons) button->SetEnabled(!fixed);
}

// Reads the delay from the open key.
void LoadDelay(TRegistry& registry, const Selections& selections) {
    StoredDelayCode.reset();
    DelayCode = registry.ReadInteger(kDelayValue);
    StoredDelayCode = DelayCode;
    DelayCodeSet = true;
    SelectDelay(selections, DelayCode);
    EnableUnlessFixed(selections.delay, registry.FixedByPolicy(kDelayValue));
}

// Whether a setting is held (read or applied) and the store does not hold it as it is.
bool Unsaved(bool set, int32_t code, const std::optional<int32_t>& stored) {
    return set && code != stored;
}

// The tries of the save that waits for another program to let the store go.
int busyTries = 0;

void SetSaveState(bool pending, bool retryDue) {
    if (!retryDue) busyTries = 0;
    if (pending == SavePending && retryDue == SaveRetryDue) return;
    SavePending = pending;
    SaveRetryDue = retryDue;
    if (SaveStateChanged) SaveStateChanged();
}

// "Delay = 3, Sound = 0": the settings to save, for a message that they were not saved.
std::string Values(bool delay, bool sound) {
    std::string values;
    if (delay) values = std::string(kDelayValue) + " = " + std::to_string(DelayCode);
    if (sound) values += (values.empty() ? "" : ", ") + std::string(kSoundValue) + " = " + std::to_string(SoundFlag);
    return values;
}

// The store's error, with the settings that it kept from being saved.
ERegistryException NotSaved(const ERegistryException& error, bool delay, bool sound) {
    return ERegistryException(TrFormat(N_("%s (not saved: %s)"), {error.what(), Values(delay, sound)}));
}

}  // namespace

void LoadSettings(const Selections& selections) {
    // Settings applied and not yet saved are saved first, not read over.
    if (SavePending) SaveSettings();
    if (SavePending) return;
    TRegistry registry;
    // A read needs no lock: another program that holds it is not waited for.
    registry.LockWait = std::chrono::milliseconds(0);
    bool open = OpenSettingsKey(registry, false);
    if (open) {
        LoadDelay(registry, selections);
    } else {
        DelayCode = kDefaultDelayCode;
        SoundFlag = kDefaultSoundFlag;
        DelayCodeSet = SoundFlagSet = true;
        StoredDelayCode = DelayCode;
        StoredSoundFlag = SoundFlag;
        // The new key is read in the session that writes it, so that what a policy fixes holds
        // from the first start on, in place of the default, even where the copy cannot be
        // saved: that is reported as the session closes, once everything is read. Whether the
        // open worked shows in the writes: without a key they fail. Over a preset the defaults
        // are the tier below already, and the registry keeps nothing of them. The key is made
        // once in the life of the settings: that may wait for another program's lock.
        registry.LockWait.reset();
        open = OpenSettingsKey(registry, true);
        registry.WriteInteger(kDelayValue, DelayCode);
        registry.WriteInteger(kSoundValue, SoundFlag);
        if (registry.FixedByPolicy(kDelayValue)) LoadDelay(registry, selections);
    }
    if (open) {
        StoredSoundFlag.reset();
        SoundFlag = registry.ReadInteger(kSoundValue);
        StoredSoundFlag = SoundFlag;
        SoundFlagSet = true;
        SelectSound(selections, SoundFlag);
        EnableUnlessFixed(std::array{selections.soundOn, selections.soundOff}, registry.FixedByPolicy(kSoundValue));
    }
    registry.CloseKey();
}

void SaveSettings() {
    const bool delay = Unsaved(DelayCodeSet, DelayCode, StoredDelayCode);
    const bool sound = Unsaved(SoundFlagSet, SoundFlag, StoredSoundFlag);
    if (!delay && !sound) return SetSaveState(false, false);
    SetSaveState(true, SaveRetryDue);
    TRegistry registry;
    // While the program runs, another program's hold is not waited for but tried again later.
    const bool ending = RegistryWaitsEnd() != std::chrono::steady_clock::time_point::max();
    if (!ending) registry.LockWait = std::chrono::milliseconds(0);
    try {
        if (OpenSettingsKey(registry, true)) {
            if (delay) registry.WriteInteger(kDelayValue, DelayCode);
            if (sound) registry.WriteInteger(kSoundValue, SoundFlag);
            registry.CloseKey();
            if (delay) StoredDelayCode = DelayCode;
            if (sound) StoredSoundFlag = SoundFlag;
        }
    } catch (const ERegistryBusy& busy) {
        if (!ending && ++busyTries <= kSaveRetries) return SetSaveState(true, true);
        const ERegistryBusy waited = ending ? busy : busy.After(kSaveRetries * kSaveRetryPause / 1000.0);
        SetSaveState(true, false);
        throw NotSaved(waited, delay, sound);
    } catch (const ERegistryException& error) {
        // The values stay in force and are saved at the next try; the message says which.
        SetSaveState(true, false);
        throw NotSaved(error, delay, sound);
    }
    SetSaveState(false, false);
}

bool ReadHoldWhenQuiet() {
    TRegistry registry;
    registry.LockWait = std::chrono::milliseconds(0);  // a read needs no lock
    try {
        if (!OpenSettingsKey(registry, false)) return kDefaultHoldWhenQuiet != 0;
        return registry.ReadInteger(kHoldWhenQuietValue) != 0;
    } catch (const ERegistryException& error) {
        DiagnosticMessage(error.what());
        return kDefaultHoldWhenQuiet != 0;
    }
}
