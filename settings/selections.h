// The control panel's radio buttons for the settings: which choice they hold, and checking the
// button of a code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/forms.h"
#include "settings/choices.h"

// The control panel's radio buttons, which hold the delay and sound selections.
struct Selections {
    std::array<TRadioButton*, 5> delay;  // in the order of kDelayChoices
    TRadioButton* soundOn;
    TRadioButton* soundOff;

    // Every button, each setting's in the order of its choices, the settings in the order of
    // kSettings.
    std::vector<TRadioButton*> all() const;
    // The buttons of SETTING, a row of kSettings, in the order of its choices.
    std::vector<TRadioButton*> of(const Setting& setting) const;
};

// The first checked of the first four delay buttons; the last choice when none is.
const DelayChoice& DelayFromSelection(const Selections& selections);
// A code of one of SETTING's choices checks its button; any other code leaves the selection as
// it is.
void SelectCode(const Selections& selections, const Setting& setting, int32_t code);
// Codes 1 to 5 check their button; any other code leaves the selection as it is.
void SelectDelay(const Selections& selections, int32_t code);
// 0 checks "Off", 1 checks "On"; any other code leaves the selection as it is.
void SelectSound(const Selections& selections, int32_t code);
// The code of SETTING's checked button; with none checked, its last choice where the table says
// so, otherwise CURRENT, the code in force.
int32_t CodeFromSelection(const Selections& selections, const Setting& setting, int32_t current);
// 1 for "On", 0 for "Off", otherwise the code in force.
int32_t SoundFromSelection(const Selections& selections, int32_t current);
