#include "windows/unit2.h"

#include "windows/unit1.h"

TForm2* Form2 = nullptr;

TForm2::TForm2()
    : TForm(Form2Layout, {
                             {"FormShow", [this] { FormShow(); }},
                             {"Timer2Timer", [this] { Timer2Timer(); }},
                             {"FormClick", [this] { FormClick(); }},
                             {"Label1Click", [this] { Label1Click(); }},
                             {"FormDblClick", [this] { FormDblClick(); }},
                             {"Label1DblClick", [this] { Label1DblClick(); }},
                         }) {}

// Every reminder reads the settings again, so a change made elsewhere takes effect now. The
// period follows the settings read; a choice made in the open panel and not applied stays.
void TForm2::FormShow() {
    const TForm1::KeptChoice unapplied(*Form1);
    LoadSettings(Form1->Choices());
    Form1->Timer1.SetInterval(DelayFromSelection(Form1->Choices()).period());
    for (int alert = 0; alert < 4; ++alert)
        if (SoundFlag == kSoundOn) Application->Beep();
    Timer2.SetEnabled(true);
}

void TForm2::Timer2Timer() {
    SetVisible(false);
    Timer2.SetEnabled(false);
}

void TForm2::FormClick() {
    Form1->SetVisible(true);
}

void TForm2::Label1Click() {
    FormClick();
}

void TForm2::FormDblClick() {
    SetVisible(false);
    Form1->SetVisible(false);
}

void TForm2::Label1DblClick() {
    FormDblClick();
}
