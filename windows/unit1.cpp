#include "windows/unit1.h"

#include "windows/Unit3.h"
#include "windows/unit2.h"

TForm1* Form1 = nullptr;

TForm1::TForm1()
    : TForm(Form1Layout, {
                             {"Button1Click", [this] { Button1Click(); }},
                             {"Button2Click", [this] { Button2Click(); }},
                             {"Button3Click", [this] { Button3Click(); }},
                             {"Timer1Timer", [this] { Timer1Timer(); }},
                             {"FormHide", [this] { FormHide(); }},
                             {"FormDestroy", [this] { FormDestroy(); }},
                         }) {}

TForm1::KeptChoice::KeptChoice(TForm1& panel) {
    if (!panel.Visible()) return;
    const Selections choices = panel.Choices();
    for (TRadioButton* button : choices.delay)
        if (button->Checked()) checked_.push_back(button);
    for (TRadioButton* button : {choices.soundOn, choices.soundOff})
        if (button->Checked()) checked_.push_back(button);
}

TForm1::KeptChoice::~KeptChoice() {
    for (TRadioButton* button : checked_)
        if (button->Enabled()) button->SetChecked(true);
}

// Apply
void TForm1::Button1Click() {
    const DelayChoice& choice = DelayFromSelection(Choices());
    Timer1.SetInterval(choice.period());
    DelayCode = choice.code;
    SoundFlag = SoundFromSelection(Choices(), SoundFlag);
    DelayCodeSet = SoundFlagSet = true;
    SetVisible(false);
}

// Close: ends the program, after this window has hidden and saved.
void TForm1::Button2Click() {
    Form2->Close();
    Close();
}

// About
void TForm1::Button3Click() {
    Form3->SetVisible(true);
}

void TForm1::Timer1Timer() {
    Form2->SetVisible(true);
}

void TForm1::FormHide() {
    SaveSettings();
}

// A save that failed is tried once more on the way out.
void TForm1::FormDestroy() {
    if (SavePending) SaveSettings();
}
