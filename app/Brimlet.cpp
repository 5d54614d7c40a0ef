#include "app/Brimlet.h"

#include "settings/settings.h"
#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

int Brimlet() {
    Application->Initialize();
    Application->Title = "Brimlet";
    Application->HoldWhenQuiet = ReadHoldWhenQuiet;
    // The first window made is the main window: the program lives as long as the popup.
    Application->CreateForm(Form2);
    Application->CreateForm(Form1);
    Application->CreateForm(Form3);
    Application->Run();
    return 0;
}
