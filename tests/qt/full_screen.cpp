// Not a test: a grey window that asks the window manager for the whole screen and takes the
// focus, as a film or a game does; wm.sh shows the banner above it. With "--lock", a screen
// locker as X11 has them: unmanaged, above everything, holding the keyboard and the pointer.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool lock = argc > 1 && std::strcmp(argv[1], "--lock") == 0;
    QWidget window(nullptr, lock ? Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint : Qt::Window);
    window.setWindowTitle(lock ? "Lock" : "Full screen");
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::darkGray);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.showFullScreen();
    window.activateWindow();
    if (lock) {
        // Once mapped: a grab needs a viewable window.
        QTimer::singleShot(200, &window, [&window] {
            window.grabKeyboard();
            window.grabMouse();
        });
    }
    return QApplication::exec();
}
