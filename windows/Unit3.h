// The About window: why and how to use the program.
#pragma once

#include "platform/forms.h"

extern const FormLayout Form3Layout;

class TForm3 : public TForm {
public:
    TForm3();

    void Button1Click();
};

extern TForm3* Form3;
