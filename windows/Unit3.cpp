/*
 * Builds the About window from Form3Layout; its OK button's handler only hides it.
 */
#include "windows/Unit3.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : TForm(Form3Layout, {{"Button1Click", [this] { Button1Click(); }}}) {}

void TForm3::Button1Click() {
    SetVisible(false);
}
