#include "settings/settings.h"

#include "platform/diagnostics.h"
#include "platform/registry.h"

int32_t DelayCode = 0;
int32_t SoundFlag = 0;
bool DelayCodeSet = false;
bool SoundFlagSet = false;
bool SavePending = false;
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

// "Delay = 3, Sound = 0": the settings to save, for a message that they were not saved.
std::string Values(bool delay, bool sound) {
    std::string values;
    if (delay) values = std::string(kDelayValue) + " = " + std::to_string(DelayCode);
    if (sound) values += (values.empty() ? "" : ", ") + std::string(kSoundValue) + " = " + std::to_string(SoundFlag);
    return values;
}

}  // namespace

void LoadSettings(const Selections& selections) {
    // Settings applied and not yet saved are saved first, not read over.
    if (SavePending) SaveSettings();
    TRegistry registry;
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
        // are the tier below already, and the registry keeps nothing of them.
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
    if (!delay && !sound) {
        SavePending = false;
        return;
    }
    SavePending = true;
    TRegistry registry;
    try {
        if (OpenSettingsKey(registry, true)) {
            if (delay) registry.WriteInteger(kDelayValue, DelayCode);
            if (sound) registry.WriteInteger(kSoundValue, SoundFlag);
            registry.CloseKey();
            if (delay) StoredDelayCode = DelayCode;
            if (sound) StoredSoundFlag = SoundFlag;
        }
    } catch (const ERegistryException& error) {
        // The values stay in force and are saved at the next try; the message says which.
        throw ERegistryException(std::string(error.what()) + " (not saved: " + Values(delay, sound) + ")");
    }
    SavePending = false;
}

bool ReadHoldWhenQuiet() {
    TRegistry registry;
    if (!OpenSettingsKey(registry, false)) return kDefaultHoldWhenQuiet != 0;
    try {
        return registry.ReadInteger(kHoldWhenQuietValue) != 0;
    } catch (const ERegistryException& error) {
        DiagnosticMessage(error.what());
        return kDefaultHoldWhenQuiet != 0;
    }
}
