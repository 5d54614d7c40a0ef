#include "app/Brimlet.h"

#include "settings/settings.h"
#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

int Brimlet() {
    Application->Initialize();
    Application->Title = "Brimlet";
    Application->HoldWhenQuiet = ReadHoldWhenQuiet;
    // One Brimlet a session: started again, it opens the running one's control panel and ends.
    if (!Application->ClaimSession()) return 0;
    // The first window made is the main window: the program lives as long as the popup.
    Application->CreateForm(Form2);
    Application->CreateForm(Form1);
    Application->CreateForm(Form3);
    Application->OnAnotherStart = [] { Form1->Show(); };
    Application->Run();
    return 0;
}
