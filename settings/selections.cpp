/*
 * Turns the control panel's radio buttons into setting codes and back. all lists the delay
 * buttons, then the sound ones, and of cuts a setting's stretch out of that list by counting the
 * choices of the kSettings rows before it, so the struct's button order must follow kSettings. The
 * Select functions check a code's button; the FromSelection functions read the checked button
 * back.
 */
#include "settings/selections.h"

#include <stdexcept>
#include <string>

std::vector<TRadioButton*> Selections::all() const {
    std::vector<TRadioButton*> buttons(delay.begin(), delay.end());
    buttons.insert(buttons.end(), {soundOn, soundOff});
    return buttons;
}

std::vector<TRadioButton*> Selections::of(const Setting& setting) const {
    const std::vector<TRadioButton*> buttons = all();
    // Offset of the current row's first button: with five delay choices, the row after the delay
    // starts at 5.
    size_t first = 0;
    for (const Setting& row : kSettings) {
        // Raised when kSettings names more choices than the struct has buttons.
        if (first + row.choices.size() > buttons.size())
            throw std::logic_error(std::string("the panel's selections lack the buttons of ") + row.value);
        if (&row == &setting)
            return {buttons.begin() + ptrdiff_t(first), buttons.begin() + ptrdiff_t(first + row.choices.size())};
        first += row.choices.size();
    }
    return {};
}

const DelayChoice& DelayFromSelection(const Selections& selections) {
    // The delay's row takes its last choice when no other is checked: the code is always one of them.
    const int32_t code = CodeFromSelection(selections, kSettings[SettingRow(kDelayValue)], 0);
    for (const DelayChoice& choice : kDelayChoices)
        if (choice.code == code) return choice;
    // Reached only when no delay choice carries the code that was read.
    return kDelayChoices.back();
}

void SelectCode(const Selections& selections, const Setting& setting, int32_t code) {
    const std::vector<TRadioButton*> buttons = selections.of(setting);
    for (size_t row = 0; row < buttons.size(); ++row)
        if (setting.choices[row].code == code) buttons[row]->SetChecked(true);
}

void SelectDelay(const Selections& selections, int32_t code) {
    SelectCode(selections, kSettings[SettingRow(kDelayValue)], code);
}

void SelectSound(const Selections& selections, int32_t code) {
    SelectCode(selections, kSettings[SettingRow(kSoundValue)], code);
}

int32_t CodeFromSelection(const Selections& selections, const Setting& setting, int32_t current) {
    const std::vector<TRadioButton*> buttons = selections.of(setting);
    // With the last choice taken by default, its button is never read: of five delay buttons, only
    // the first four are.
    const size_t looked = setting.lastUnlessAnother ? buttons.size() - 1 : buttons.size();
    for (size_t row = 0; row < looked; ++row)
        if (buttons[row]->Checked()) return setting.choices[row].code;
    return setting.lastUnlessAnother ? setting.choices.back().code : current;
}

int32_t SoundFromSelection(const Selections& selections, int32_t current) {
    return CodeFromSelection(selections, kSettings[SettingRow(kSoundValue)], current);
}
