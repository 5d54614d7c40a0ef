// Prints how each laid-out caption fits its control in candidate font families: the measure
// by which the Qt backend's faces for the layouts' fonts were chosen. A tool, not a test.
//
// usage: QT_QPA_PLATFORM=offscreen caption_widths
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <cstdio>
#include <map>

#include "windows/Unit3.h"
#include "windows/unit1.h"
#include "windows/unit2.h"

namespace {

// The room a caption has within its control as the layouts were drawn: a radio button's circle
// and gap, a push button's edges, a frame's title indents.
int Room(const Component& c) {
    switch (c.kind) {
    case ComponentKind::RadioButton:
        return c.bounds.width - 17;
    case ComponentKind::Button:
        return c.bounds.width - 8;
    case ComponentKind::GroupBox:
    case ComponentKind::RadioGroup:
        return c.bounds.width - 16;
    default:
        return c.bounds.width;
    }
}

QString Drawn(const std::string& caption) {
    return QString::fromStdString(caption).remove('&');
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::map<std::string, std::vector<const char*>> candidates = {
        {"MS Sans Serif",
         {"Liberation Sans", "Arimo", "DejaVu Sans", "DejaVu Sans Condensed", "FreeSans", "Noto Sans"}},
        {"Tahoma", {"DejaVu Sans Condensed", "DejaVu Sans", "Liberation Sans"}},
        {"Verdana", {"DejaVu Sans", "DejaVu Sans Condensed", "Liberation Sans"}},
    };
    for (const auto& [name, families] : candidates) {
        for (const char* family : families) {
            std::printf("%s as %s%s\n", name.c_str(), family,
                        QFontInfo(QFont(family)).family() == family ? "" : " (not installed)");
            for (const FormLayout* layout : {&Form2Layout, &Form1Layout, &Form3Layout}) {
                for (const Component& c : *layout) {
                    if (c.caption.empty() || c.kind == ComponentKind::Form || c.kind == ComponentKind::Panel) continue;
                    const Font& own = c.font ? *c.font : layout->front().font.value_or(Font{});
                    if (own.name != name) continue;
                    QFont qfont(family);
                    qfont.setPixelSize(-own.height);
                    qfont.setBold(own.bold);
                    const QFontMetrics metrics(qfont);
                    const QString text = Drawn(c.caption);
                    const std::string what = layout->front().name + "." + c.name;
                    const int room = Room(c);
                    if (c.wordWrap) {
                        const QRect needed =
                            metrics.boundingRect(QRect(0, 0, room, 100000), Qt::AlignHCenter | Qt::TextWordWrap, text);
                        std::printf("  %-18s %3d x %-3d in %3d x %-3d %s\n", what.c_str(), needed.width(),
                                    needed.height(), room, c.bounds.height,
                                    needed.height() <= c.bounds.height ? "fits" : "TOO TALL");
                    } else {
                        const int width = metrics.horizontalAdvance(text);
                        const bool fits = width <= room && metrics.height() <= c.bounds.height;
                        std::printf("  %-18s %3d x %-3d in %3d x %-3d %s\n", what.c_str(), width, metrics.height(),
                                    room, c.bounds.height, fits ? "fits" : "TOO BIG");
                    }
                }
            }
        }
    }
}
