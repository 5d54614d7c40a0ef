// The Qt floor: the least that a Qt 6 Widgets program can show, one bare frameless 191 x 25
// window and nothing else. bench.sh holds the program's figures against this one's.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setWindowTitle("Qt floor");
    window.setFixedSize(191, 25);
    window.show();
    return QApplication::exec();
}
