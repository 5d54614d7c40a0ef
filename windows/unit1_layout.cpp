// The control panel's layout. Coordinates are pixels at 96 pixels per inch, relative to the
// parent's client area; within one parent a later row lies in front of an earlier one.
#include "windows/unit1.h"

#include "platform/i18n.h"

namespace {

// The radio button of a setting's choice, checked for the default.
Component ChoiceButton(const char* value, size_t row, const char* parent, Bounds bounds) {
    const Setting& setting = kSettings[SettingRow(value)];
    const Choice& choice = setting.choices[row];
    // clang-format off
    return {.name = choice.button, .kind = ComponentKind::RadioButton, .parent = parent, .bounds = bounds,
            .caption = choice.caption, .tabOrder = int(row) + 1, .checked = choice.code == setting.defaultCode};
    // clang-format on
}

Component DelayButton(size_t row, int top) {
    return ChoiceButton(kDelayValue, row, "Form1", {88, top, 57, 17});
}

}  // namespace

// clang-format off
const FormLayout Form1Layout{
    {.name = "Form1", .kind = ComponentKind::Form, .bounds = {260, 164, 417, 201}, .caption = N_("Brimlet - Control Panel"),
     .font = Font{}, .color = Color::BtnFace, .showHint = false, .border = BorderStyle::Dialog, .onHide = "FormHide",
     .onDestroy = "FormDestroy"},
    {.name = "Label1", .kind = ComponentKind::Label, .parent = "Form1", .bounds = {192, 88, 74, 52},
     .caption = N_("Click Apply Button to Allow Program to Continue."), .autoSize = true, .wordWrap = true,
     .alignment = Alignment::Center},
    {.name = "Label2", .kind = ComponentKind::Label, .parent = "Form1", .bounds = {48, 184, 322, 13},
     .caption = "Ver.1.2       Quorwick-Software         www.quorwick.example", .color = Color::Yellow,
     .autoSize = true},
    {.name = "GroupBox2", .kind = ComponentKind::GroupBox, .parent = "Form1", .bounds = {48, 8, 113, 169}, .tabOrder = 10},
    {.name = "GroupBox1", .kind = ComponentKind::GroupBox, .parent = "Form1", .bounds = {296, 56, 113, 89}, .tabOrder = 9},
    {.name = "RadioGroup2", .kind = ComponentKind::RadioGroup, .parent = "GroupBox1", .bounds = {8, 8, 97, 73},
     // TRANSLATORS: the letter after "&" is the key; the panel's five keys (Select Delay, Sound,
     // Apply, Close, About) differ. Where the language has no Latin letters, keep the English
     // key in brackets after the word: "(&O)".
     .caption = N_("S&ound"), .tabOrder = 0},
    ChoiceButton(kSoundValue, 0, "GroupBox1", {40, 24, 49, 25}),
    ChoiceButton(kSoundValue, 1, "GroupBox1", {40, 48, 57, 25}),
    {.name = "RadioGroup1", .kind = ComponentKind::RadioGroup, .parent = "Form1", .bounds = {56, 16, 97, 153},
     .caption = N_("&Select Delay"), .tabOrder = 0},
    DelayButton(0, 40),
    DelayButton(1, 64),
    DelayButton(2, 88),
    DelayButton(3, 112),
    DelayButton(4, 136),
    {.name = "Button1", .kind = ComponentKind::Button, .parent = "Form1", .bounds = {184, 48, 89, 33}, .caption = N_("&Apply"),
     .tabOrder = 6, .hint = N_("Apply and continue ..."), .showHint = true, .isDefault = true, .onClick = "Button1Click"},
    {.name = "Button2", .kind = ComponentKind::Button, .parent = "Form1", .bounds = {208, 16, 41, 25}, .caption = N_("&Close"),
     .tabOrder = 7, .hint = N_("Exit Program"), .showHint = true, .onClick = "Button2Click"},
    {.name = "Button3", .kind = ComponentKind::Button, .parent = "Form1", .bounds = {184, 144, 89, 25},
     .caption = N_("A&bout"), .tabOrder = 8, .onClick = "Button3Click"},
    {.name = "Timer1", .kind = ComponentKind::Timer, .parent = "Form1", .interval = 30000, .enabled = true,
     .onTimer = "Timer1Timer"},
    // Shown while an Apply waits to be saved; read with the panel's other texts.
    {.name = "Label3", .kind = ComponentKind::Label, .parent = "Form1", .bounds = {264, 8, 145, 41},
     // TRANSLATORS: shown in the control panel while the choices applied could not be saved yet.
     .caption = N_("The settings are not saved yet; Brimlet tries again."), .wordWrap = true, .shown = false},
    // Tries a save again while another program holds the settings.
    {.name = "Timer3", .kind = ComponentKind::Timer, .parent = "Form1", .interval = kSaveRetryPause, .enabled = false,
     .onTimer = "Timer3Timer"},
};
// clang-format on
