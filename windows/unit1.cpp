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
                             {"Timer3Timer", [this] { Timer3Timer(); }},
                             {"FormHide", [this] { FormHide(); }},
                             {"FormDestroy", [this] { FormDestroy(); }},
                         }) {
    SaveStateChanged = [this] { SaveStateChange(); };
    SaveStateChange();
}

TForm1::~TForm1() {
    SaveStateChanged = nullptr;
}

TForm1::KeptChoice::KeptChoice(TForm1& panel) {
    if (!panel.Visible()) return;
    for (TRadioButton* button : panel.Choices().all())
        if (button->Checked()) checked_.push_back(button);
}

TForm1::KeptChoice::~KeptChoice() {
    for (TRadioButton* button : checked_)
        if (button->Enabled()) button->SetChecked(true);
}

// Apply
void TForm1::Button1Click() {
    Timer1.SetInterval(DelayFromSelection(Choices()).period());
    ApplySelections(Choices());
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

void TForm1::Timer3Timer() {
    SaveSettings();
}

void TForm1::FormHide() {
    savedOnTheWayOut_ = Application->ShuttingDown();
    SaveSettings();
}

// A save that failed is tried once more on the way out, unless the hide on the way out just
// tried it: its failure is said once.
void TForm1::FormDestroy() {
    if (SavePending && !savedOnTheWayOut_) SaveSettings();
}

// While an Apply waits to be saved the panel says so, and the retries run while another program
// holds the settings.
void TForm1::SaveStateChange() {
    Label3.SetShown(SavePending);
    Timer3.SetEnabled(SaveRetryDue);
}
