// Not a test: a grey window that asks the window manager for the whole screen and takes the
// focus, as a film or a game does; wm.sh shows the banner above it. With "--lock", a screen
// locker as X11 has them: unmanaged, above everything, holding the keyboard and the pointer.
// With "--windowed", an ordinary window of the screen's size. Each prints the characters typed
// into it, so that a test can count those that reached it.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

class Window final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        std::fputs(event->text().toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool lock = argc > 1 && std::strcmp(argv[1], "--lock") == 0;
    const bool windowed = argc > 1 && std::strcmp(argv[1], "--windowed") == 0;
    Window window(nullptr, lock ? Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint : Qt::Window);
    window.setWindowTitle(lock ? "Lock" : windowed ? "Windowed" : "Full screen");
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::darkGray);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    if (windowed)
        window.showMaximized();
    else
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
