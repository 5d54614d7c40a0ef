// The control panel: the delay and sound choices, Apply, Close and About. It owns the
// reminder timer, whose tick brings up the popup, and it saves the settings whenever it hides.
#pragma once

#include "platform/forms.h"
#include "settings/settings.h"

#include <vector>

extern const FormLayout Form1Layout;

class TForm1 : public TForm {
public:
    TForm1();
    ~TForm1() override;

    TRadioButton& RadioButton1 = Child<TRadioButton>("RadioButton1");
    TRadioButton& RadioButton2 = Child<TRadioButton>("RadioButton2");
    TRadioButton& RadioButton3 = Child<TRadioButton>("RadioButton3");
    TRadioButton& RadioButton4 = Child<TRadioButton>("RadioButton4");
    TRadioButton& RadioButton5 = Child<TRadioButton>("RadioButton5");
    TRadioButton& RadioButton6 = Child<TRadioButton>("RadioButton6");
    TRadioButton& RadioButton7 = Child<TRadioButton>("RadioButton7");
    TTimer& Timer1 = Child<TTimer>("Timer1");
    TControl& Label3 = Child<TControl>("Label3");
    TTimer& Timer3 = Child<TTimer>("Timer3");

    // The delay and sound selections are these radio buttons themselves.
    Selections Choices() {
        return {{&RadioButton1, &RadioButton2, &RadioButton3, &RadioButton4, &RadioButton5},
                &RadioButton6,
                &RadioButton7};
    }

    // While one lives, the panel's checks may change; when it goes, the checks that the user
    // had made in the open panel come back, where their buttons still take input. A reminder's
    // load so leaves a choice that is not applied yet as the user left it.
    class KeptChoice {
    public:
        explicit KeptChoice(TForm1& panel);
        ~KeptChoice();
        KeptChoice(const KeptChoice&) = delete;
        KeptChoice& operator=(const KeptChoice&) = delete;

    private:
        std::vector<TRadioButton*> checked_;
    };

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Timer1Timer();
    void Timer3Timer();
    void FormHide();
    void FormDestroy();
    void SaveStateChange();

private:
    bool savedOnTheWayOut_ = false;
};

extern TForm1* Form1;
