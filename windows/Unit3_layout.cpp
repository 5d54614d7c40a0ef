// The About window's layout. Its size is the whole window's, frame included.
#include "windows/Unit3.h"

#include "platform/i18n.h"

namespace {

// Text font shared by four labels: Label2, Label3, Label5 and Label6. Label4 repeats the same
// height with bold added instead of using kText, and Label1 has its own font, so a change to kText
// reaches only those four. The entries below refer to each other by name: every label's parent is
// the string "Panel1", and Button1's onClick string "Button1Click" must match the key that
// TForm3's constructor binds to its handler.
const Font kText{.height = -13};

}  // namespace

// clang-format off
const FormLayout Form3Layout{
    {.name = "Form3", .kind = ComponentKind::Form, .bounds = {0, 0, 544, 361}, .caption = N_("About Brimlet"),
     .font = Font{}, .color = Color::BtnFace, .showHint = false, .border = BorderStyle::Sizeable, .outerSize = true,
     .position = Position::ScreenCenter},
    {.name = "Button1", .kind = ComponentKind::Button, .parent = "Form3", .bounds = {432, 288, 81, 33},
     .caption = N_("&OK"), .tabOrder = 0, .onClick = "Button1Click"},
    {.name = "Panel1", .kind = ComponentKind::Panel, .parent = "Form3", .bounds = {16, 16, 505, 265},
     .caption = "Panel1", .tabOrder = 1},
    {.name = "Label1", .kind = ComponentKind::Label, .parent = "Panel1", .bounds = {136, 8, 241, 29},
     .caption = N_("Brimlet Now!"),
     .font = Font{.name = "Verdana", .height = -24, .bold = true, .color = Color::Blue, .charset = Charset::Ansi},
     .autoSize = true, .heading = true},
    {.name = "Label2", .kind = ComponentKind::Label, .parent = "Panel1", .bounds = {240, 40, 37, 16},
     .caption = N_("Why? "), .font = kText, .autoSize = true},
    {.name = "Label3", .kind = ComponentKind::Label, .parent = "Panel1", .bounds = {48, 64, 401, 73},
     .caption = N_("Everyone knows that they should drink more water, but never get around to it. Our bodies need "
                   "water to remain healthy. It has been recognised that each person should drink about two litres "
                   "(about four pints) of good quality water each day."),
     .font = kText, .wordWrap = true, .alignment = Alignment::Center},
    {.name = "Label4", .kind = ComponentKind::Label, .parent = "Panel1", .bounds = {88, 225, 345, 32},
     .caption = N_("Keep Brimlet running and keep drinking! More from www.quorwick.example"),
     .font = Font{.height = -13, .bold = true}, .wordWrap = true, .alignment = Alignment::Center},
    {.name = "Label5", .kind = ComponentKind::Label, .parent = "Panel1", .bounds = {80, 136, 345, 49},
     // TRANSLATORS: the delay chosen in the control panel is the time between two reminders.
     .caption = N_("Adjust the Delay value to suit your requirements. The time selected  will the time  between "
                   "screen displays of the Brimlet Now! popup. "),
     .font = kText, .wordWrap = true, .alignment = Alignment::Center},
    {.name = "Label6", .kind = ComponentKind::Label, .parent = "Panel1", .bounds = {56, 184, 393, 33},
     .caption = N_("Click Apply to set your required time. If you click Close, the program will stop running. "),
     .font = kText, .wordWrap = true, .alignment = Alignment::Center},
};
// clang-format on
