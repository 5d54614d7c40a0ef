// The Qt floors: the least that a Qt 6 Widgets program can show, one bare frameless 191 x 25
// window and nothing else; or, with the argument "text", the same window showing one line of
// text in the banner's font, which costs the font machinery that any text does. bench.sh holds
// the program's figures against both.
#include <QApplication>
#include <QLabel>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    const bool text = argc > 1 && std::strcmp(argv[1], "text") == 0;
    QApplication application(argc, argv);
    std::unique_ptr<QWidget> window;
    if (text) {
        auto label = std::make_unique<QLabel>("Brimlet Now !", nullptr, Qt::FramelessWindowHint);
        QFont font("DejaVu Sans Condensed");
        font.setPixelSize(19);
        font.setBold(true);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        window = std::move(label);
    } else {
        window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    }
    window->setWindowTitle("Qt floor");
    window->setFixedSize(191, 25);
    window->show();
    return QApplication::exec();
}
