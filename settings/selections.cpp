#include "settings/selections.h"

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
