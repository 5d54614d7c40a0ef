// Not a test: a grey window that asks the window manager for the whole screen and takes the
// focus, as a film or a game does; wm.sh shows the banner above it.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Full screen");
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::darkGray);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.showFullScreen();
    window.activateWindow();
    return QApplication::exec();
}
