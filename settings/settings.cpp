#include "settings/settings.h"

#include "platform/registry.h"

int32_t DelayCode = 0;
int32_t SoundFlag = 0;
bool DelayCodeSet = false;
bool SoundFlagSet = false;
bool SavePending = false;

const DelayChoice& DelayFromSelection(const Selections& selections) {
    // The last button is never looked at: it is what remains when none of the others is checked.
    for (size_t row = 0; row + 1 < kDelayChoices.size(); ++row)
        if (selections.delay[row]->Checked()) return kDelayChoices[row];
    return kDelayChoices.back();
}

void SelectDelay(const Selections& selections, int32_t code) {
    for (size_t row = 0; row < kDelayChoices.size(); ++row)
        if (kDelayChoices[row].code == code) selections.delay[row]->SetChecked(true);
}

void SelectSound(const Selections& selections, int32_t code) {
    if (code == kSoundOff) selections.soundOff->SetChecked(true);
    if (code == kSoundOn) selections.soundOn->SetChecked(true);
}

int32_t SoundFromSelection(const Selections& selections, int32_t current) {
    if (selections.soundOn->Checked()) return kSoundOn;
    if (selections.soundOff->Checked()) return kSoundOff;
    return current;
}

namespace {

// An administrator's policy may fix each value to one of the choices the panel offers.
const std::vector<PolicyRange> kPolicyRanges{
    {kDelayValue, kDelayChoices.front().code, kDelayChoices.back().code},
    {kSoundValue, kSoundOff, kSoundOn},
};

// Every access makes a fresh accessor and sets the root before it opens.
bool OpenSettingsKey(TRegistry& registry, bool canCreate) {
    registry.RootKey = RegistryRoot::LocalMachine;
    registry.PolicyRanges = kPolicyRanges;
    return registry.OpenKey(kSettingsKey, canCreate);
}

// The buttons of a setting that a policy fixes show its choice and take no input.
template <class Buttons>
void EnableUnlessFixed(const Buttons& buttons, bool fixed) {
    for (TRadioButton* button : buttons) button->SetEnabled(!fixed);
}

// Reads the delay from the open key.
void LoadDelay(TRegistry& registry, const Selections& selections) {
    DelayCode = registry.ReadInteger(kDelayValue);
    DelayCodeSet = true;
    SelectDelay(selections, DelayCode);
    EnableUnlessFixed(selections.delay, registry.FixedByPolicy(kDelayValue));
}

// The writes reach the store together, when the key closes.
void WriteHeld(TRegistry& registry) {
    if (DelayCodeSet) registry.WriteInteger(kDelayValue, DelayCode);
    if (SoundFlagSet) registry.WriteInteger(kSoundValue, SoundFlag);
}

// "Delay = 3, Sound = 0": the settings held, for a message that they were not saved.
std::string HeldValues() {
    std::string held;
    if (DelayCodeSet) held = std::string(kDelayValue) + " = " + std::to_string(DelayCode);
    if (SoundFlagSet) held += (held.empty() ? "" : ", ") + std::string(kSoundValue) + " = " + std::to_string(SoundFlag);
    return held;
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
        // The new key is read in the session that writes it, so that what a policy fixes holds
        // from the first start on, in place of the default, even where the copy cannot be
        // saved: that is reported as the session closes, once everything is read. Whether the
        // open worked shows in the writes: without a key they fail.
        open = OpenSettingsKey(registry, true);
        WriteHeld(registry);
        if (registry.FixedByPolicy(kDelayValue)) LoadDelay(registry, selections);
    }
    if (open) {
        SoundFlag = registry.ReadInteger(kSoundValue);
        SoundFlagSet = true;
        SelectSound(selections, SoundFlag);
        EnableUnlessFixed(std::array{selections.soundOn, selections.soundOff}, registry.FixedByPolicy(kSoundValue));
    }
    registry.CloseKey();
}

void SaveSettings() {
    TRegistry registry;
    SavePending = true;
    try {
        if (OpenSettingsKey(registry, true)) {
            WriteHeld(registry);
            registry.CloseKey();
        }
    } catch (const ERegistryException& error) {
        // The values stay in force and are saved at the next try; the message says which.
        throw ERegistryException(std::string(error.what()) + " (not saved: " + HeldValues() + ")");
    }
    SavePending = false;
}
