// The reminder popup, and the program's main window: a blue banner in the middle of the
// screen that sounds the alert and hides itself after six seconds.
#pragma once

#include "platform/forms.h"

extern const FormLayout Form2Layout;

class TForm2 : public TForm {
public:
    TForm2();

    TTimer& Timer2 = Child<TTimer>("Timer2");

    void FormShow();
    void Timer2Timer();
    void FormClick();
    void Label1Click();
    void FormDblClick();
    void Label1DblClick();
};

extern TForm2* Form2;
