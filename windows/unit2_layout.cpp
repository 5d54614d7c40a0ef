// The reminder popup's layout: a borderless blue banner, always on top, with a hand cursor.
#include "windows/unit2.h"

#include "platform/i18n.h"

// clang-format off
const FormLayout Form2Layout{
    {.name = "Form2", .kind = ComponentKind::Form, .bounds = {0, 0, 191, 25}, .caption = "Quorwick-Software",
     .font = Font{}, .color = Color::Blue, .hint = N_("Click to change timing..."), .showHint = true,
     .cursor = Cursor::HandPoint, .border = BorderStyle::None, .position = Position::ScreenCenter, .stayOnTop = true,
     .onClick = "FormClick", .onDblClick = "FormDblClick", .onShow = "FormShow",
     // TRANSLATORS: what a screen reader offers to do with the banner: its click and its double click.
     .clickAction = N_("open the control panel"), .dblClickAction = N_("dismiss")},
    {.name = "Label1", .kind = ComponentKind::Label, .parent = "Form2", .bounds = {8, 0, 178, 23},
     .caption = N_("Brimlet Now !"),
     .font = Font{.name = "Tahoma", .height = -19, .bold = true, .color = Color::Yellow, .charset = Charset::Ansi},
     .color = Color::Blue, .cursor = Cursor::HandPoint, .autoSize = true, .verticalCenter = true,
     .onClick = "Label1Click", .onDblClick = "Label1DblClick"},
    {.name = "Timer2", .kind = ComponentKind::Timer, .parent = "Form2", .interval = 6000, .enabled = false,
     .onTimer = "Timer2Timer"},
};
// clang-format on
