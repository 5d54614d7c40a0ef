#include "settings/settings.h"

#include "platform/diagnostics.h"
#include "platform/i18n.h"
#include "platform/registry.h"

std::array<HeldSetting, kSettings.size()> HeldSettings;
constinit int32_t& DelayCode = HeldSettings[SettingRow(kDelayValue)].code;
constinit int32_t& SoundFlag = HeldSettings[SettingRow(kSoundValue)].code;
constinit bool& DelayCodeSet = HeldSettings[SettingRow(kDelayValue)].set;
constinit bool& SoundFlagSet = HeldSettings[SettingRow(kSoundValue)].set;
constinit std::optional<int32_t>& StoredDelayCode = HeldSettings[SettingRow(kDelayValue)].stored;
constinit std::optional<int32_t>& StoredSoundFlag = HeldSettings[SettingRow(kSoundValue)].stored;
bool SavePending = false;
bool SaveRetryDue = false;
std::function<void()> SaveStateChanged;

namespace {

// An administrator's policy may fix each value to one of the choices the panel offers.
const std::vector<PolicyRange> kPolicyRanges = [] {
    std::vector<PolicyRange> ranges;
    for (const Setting& setting : kSettings) ranges.push_back({setting.value, setting.lowest, setting.highest});
    return ranges;
}();

const std::vector<RegistryDefault> kDefaults = [] {
    std::vector<RegistryDefault> defaults;
    for (const Setting& setting : kSettings) defaults.push_back({setting.value, setting.defaultCode});
    return defaults;
}();

// Every access makes a fresh accessor and sets the root before it opens.
bool OpenSettingsKey(TRegistry& registry, bool canCreate) {
    registry.RootKey = RegistryRoot::LocalMachine;
    registry.PolicyRanges = kPolicyRanges;
    registry.Defaults = kDefaults;
    return registry.OpenKey(kSettingsKey, canCreate);
}

// The settings that the panel writes, each with what the program holds of it.
template <class Visit>
void ForEachPanelSetting(Visit visit) {
    for (size_t row = 0; row < kSettings.size(); ++row)
        if (kSettings[row].panelWrites) visit(kSettings[row], HeldSettings[row]);
}

// Reads a setting from the open key, and shows it; the buttons of a setting that a policy fixes
// show its choice and take no input.
void Load(TRegistry& registry, const Selections& selections, const Setting& setting, HeldSetting& held) {
    held.stored.reset();
    held.code = registry.ReadInteger(setting.value);
    held.stored = held.code;
    held.set = true;
    SelectCode(selections, setting, held.code);
    const bool fixed = registry.FixedByPolicy(setting.value);
    for (TRadioButton* button : selections.of(setting)) button->SetEnabled(!fixed);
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

// The rows of the settings held (read or applied) that the store does not hold as they are.
std::vector<size_t> UnsavedRows() {
    std::vector<size_t> rows;
    for (size_t row = 0; row < kSettings.size(); ++row) {
        const HeldSetting& held = HeldSettings[row];
        if (kSettings[row].panelWrites && held.set && held.code != held.stored) rows.push_back(row);
    }
    return rows;
}

// "Delay = 3, Sound = 0": the settings to save, for a message that they were not saved.
std::string Values(const std::vector<size_t>& rows) {
    std::string values;
    for (size_t row : rows)
        values += (values.empty() ? "" : ", ") + std::string(kSettings[row].value) + " = " +
                  std::to_string(HeldSettings[row].code);
    return values;
}

// The store's error, with the settings that it kept from being saved.
ERegistryException NotSaved(const ERegistryException& error, const std::vector<size_t>& rows) {
    return ERegistryException(TrFormat(N_("%s (not saved: %s)"), {error.what(), Values(rows)}));
}

}  // namespace

void LoadSettings(const Selections& selections) {
    // Settings applied and not yet saved are saved first, not read over.
    if (SavePending) SaveSettings();
    if (SavePending) return;
    TRegistry registry;
    // A read needs no lock: another program that holds it is not waited for.
    registry.LockWait = std::chrono::milliseconds(0);
    if (OpenSettingsKey(registry, false)) {
        ForEachPanelSetting(
            [&](const Setting& setting, HeldSetting& held) { Load(registry, selections, setting, held); });
    } else {
        ForEachPanelSetting([](const Setting& setting, HeldSetting& held) {
            held.code = setting.defaultCode;
            held.set = true;
            held.stored = held.code;
        });
        // The new key is read in the session that writes it, so that what a policy fixes holds
        // from the first start on, in place of the default, even where the copy cannot be
        // saved: that is reported as the session closes, once everything is read. Whether the
        // open worked shows in the writes: without a key they fail. Over a preset the defaults
        // are the tier below already, and the registry keeps nothing of them. The key is made
        // once in the life of the settings: that may wait for another program's lock.
        registry.LockWait.reset();
        OpenSettingsKey(registry, true);
        ForEachPanelSetting(
            [&](const Setting& setting, const HeldSetting& held) { registry.WriteInteger(setting.value, held.code); });
        ForEachPanelSetting([&](const Setting& setting, HeldSetting& held) {
            if (setting.shownWhenKeyMade || registry.FixedByPolicy(setting.value))
                Load(registry, selections, setting, held);
        });
    }
    registry.CloseKey();
}

void SaveSettings() {
    const std::vector<size_t> unsaved = UnsavedRows();
    if (unsaved.empty()) return SetSaveState(false, false);
    SetSaveState(true, SaveRetryDue);
    TRegistry registry;
    // While the program runs, another program's hold is not waited for but tried again later.
    const bool ending = RegistryWaitsEnd() != std::chrono::steady_clock::time_point::max();
    if (!ending) registry.LockWait = std::chrono::milliseconds(0);
    try {
        if (OpenSettingsKey(registry, true)) {
            for (size_t row : unsaved) registry.WriteInteger(kSettings[row].value, HeldSettings[row].code);
            registry.CloseKey();
            for (size_t row : unsaved) HeldSettings[row].stored = HeldSettings[row].code;
        }
    } catch (const ERegistryBusy& busy) {
        if (!ending && ++busyTries <= kSaveRetries) return SetSaveState(true, true);
        const ERegistryBusy waited = ending ? busy : busy.After(kSaveRetries * kSaveRetryPause / 1000.0);
        SetSaveState(true, false);
        throw NotSaved(waited, unsaved);
    } catch (const ERegistryException& error) {
        // The values stay in force and are saved at the next try; the message says which.
        SetSaveState(true, false);
        throw NotSaved(error, unsaved);
    }
    SetSaveState(false, false);
}

void ApplySelections(const Selections& selections) {
    ForEachPanelSetting([&](const Setting& setting, HeldSetting& held) {
        held.code = CodeFromSelection(selections, setting, held.code);
        held.set = true;
    });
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
