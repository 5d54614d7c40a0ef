// The control panel's radio buttons for the settings: which choice they hold, and checking the
// button of a code.
#pragma once

#include <array>
#include <cstdint>

#include "platform/forms.h"
#include "settings/choices.h"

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
