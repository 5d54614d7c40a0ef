// The Linux backend: Qt 6 Widgets draws the windows that the core describes, a timerfd keeps
// time and libcanberra sounds the alert (qt_sound.cpp). It holds no rule of the program: every
// click, key, close request and tick goes to the core (platform/forms.h), which decides what it
// does.
//
// Supports:
// - the windows built from their layouts: labels, push buttons, radio buttons, group boxes,
//   item-less radio groups (captioned frames) and panels, with their colours, fonts and cursors;
// - frameless stay-on-top banners that never take the keyboard focus from another program,
//   have no taskbar or pager entry and never demand attention; fixed dialog frames with a
//   close box only; resizable frames whose controls stay put, sized with their frame at the
//   first show where the window manager tells the frame before mapping;
// - every text at its layout's height, in one free face of matching widths for each font the
//   layouts name, never clipped: an auto-sized label takes the free room of its parent, and
//   only where those faces are missing does a font too wide for its control shrink to fit;
// - the focus drawn on the focused button or radio button;
// - screen readers (AT-SPI): each window and control with the role, name, description, group
//   and key that the core gives it, children in reading order; the banner a notification,
//   announced at each show, the first one once the link has come up; the link made whenever
//   the desktop's accessibility bus is there or comes, whether or not a screen reader ran first;
// - one program per session (qt_session.cpp): the session bus's well-known name, else a socket
//   in XDG_RUNTIME_DIR; a later start opens the running one's control panel;
// - mouse clicks, double clicks and hover, the keyboard (Enter, Esc, Tab, arrows, "&" keys),
//   focus, activation and close requests; hints as tooltips;
// - one wake-up on CLOCK_BOOTTIME (a timerfd): time asleep counts, and nothing polls;
// - the desktop's event sound, one alert after the other, or the X bell when there is none;
// - the desktop's quiet (qt_quiet.cpp): do-not-disturb under KDE, XFCE, GNOME, Cinnamon, MATE
//   and dunst, and a locked session, each told of its changes;
// - the error box, modal for the whole program, while the timers tick on;
// - the end of the session (session manager, SIGTERM, SIGHUP, SIGINT, or the X server gone):
//   an open control panel saves once;
// - X11, XWayland included, and else Wayland's own platform; without a display, one line on
//   stderr and exit code 1.
// Does not support:
// - one taskbar button for the whole program: X11 desktops show a button for each visible
//   window; the control panel and About have theirs while visible, the banner, which comes
//   and goes by itself, none;
// - a minimised start: there is no show command on Linux;
// - placing windows and keeping the banner on top on Wayland without XWayland;
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTranslator>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/diagnostics.h"
#include "platform/i18n.h"
#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_sound.h"

namespace {

#include "app/icons/brimlet.xpm"

// The desktop entry's name, by which desktops match the windows to the installed program.
constexpr const char* kDesktopId = "example.quorwick.Brimlet";

// ---------------------------------------------------------------- the session's end

// The signals that end the session (SIGTERM), the terminal (SIGHUP) or the user at it
// (SIGINT); their way into the message loop is made once, for the life of the process.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
int terminationPipe[2] = {-1, -1};

extern "C" void OnTermination(int) {
    // The bound runs from the signal: a wait under way when it comes ends in time.
    TApplication::Ending();
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(terminationPipe[1], &byte, 1);
}

// A display that goes away (the X server ends with the session, without a signal first) makes
// Qt end the process with exit(). The session's end still runs, so that an open control panel
// saves; then the process ends before a destructor can reach for the server that is gone.
// Screen readers are told nothing of the windows closing: exit() has already taken down the
// D-Bus library's own data that telling them needs.
extern "C" void OnExit() {
    xcb_connection_t* x11 = X11();
    if (!x11 || !xcb_connection_has_error(x11) || !Application) return;
    QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    Application->EndSession();
    _exit(0);
}

// ---------------------------------------------------------------- the platform

// Whether a local socket takes connections; the abstract name too, as X servers offer both.
bool Listening(const std::string& path, bool abstractToo) {
    for (const bool abstract : {false, true}) {
        if (abstract && !abstractToo) break;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), sizeof address.sun_path - 2);
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool listening = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        if (fd >= 0) close(fd);
        if (listening) return true;
    }
    return false;
}

bool X11Reachable() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return false;
    if (!display.startsWith(':')) return true;  // a display over the network: left to Qt to try
    return Listening("/tmp/.X11-unix/X" + std::to_string(std::atoi(display.constData() + 1)), true);
}

bool WaylandReachable() {
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) return false;
    const std::string path =
        name.startsWith('/') ? name.toStdString() : qgetenv("XDG_RUNTIME_DIR").toStdString() + "/" + name.toStdString();
    return Listening(path, false);
}

// The platform that Qt is to use: X11 where there is one (XWayland included), since only there
// can windows be placed and kept on top, and the banner leave the keyboard where the user types;
// else Wayland's own. Without either the program says so and ends, before Qt can abort over it.
// A platform that the user chose is left to Qt.
void ChoosePlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    if (X11Reachable()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return;
    }
    if (!WaylandReachable()) {
        DiagnosticMessage(
            Tr(N_("no display to show the reminder on: DISPLAY and WAYLAND_DISPLAY are unset or unreachable")));
        std::exit(1);
    }
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/";
    if (QDir(plugins).entryList({"libqwayland*"}).isEmpty()) {
        DiagnosticMessage(Tr(N_("Wayland without XWayland needs Qt's Wayland platform (the qt6-wayland package)")));
        std::exit(1);
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    DiagnosticMessage(
        Tr(N_("on Wayland without XWayland the compositor places the reminder, a full-screen window can "
              "hide it, and it can take the keyboard while it shows")));
}

}  // namespace

QtBackend::QtBackend() : icon_(QPixmap(brimlet_xpm)) {
    // First, as the start-up banner waits for the desktop's first answers.
    quietWatch_ = WatchQuiet([] { Application->QuietChanged(); });
    QApplication::setApplicationName("brimlet");
    QGuiApplication::setDesktopFileName(kDesktopId);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(icon_);
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
    InstallAccessibility();
    sound_ = new QtSound(this);
    // Qt's pixmap cache flushes itself on a timer, 30 s after each use (a window's icon, a
    // button's face): a wake-up between reminders, to save drawings that these few small
    // windows can make again at no cost.
    QPixmapCache::setCacheLimit(0);
    // Qt scales large images on pool threads (the panel's frames), and a pool thread that
    // has had no work for 30 s wakes to end itself: they sleep on instead, until there is work.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    watchScreenSaverStatus();

    // Absolute wake-ups on the clock that goes on while the machine sleeps: one that fell due
    // during a suspend comes at once after the resume.
    timer_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    timerNotifier_ = new QSocketNotifier(timer_, QSocketNotifier::Read, this);
    connect(timerNotifier_, &QSocketNotifier::activated, this, [this] {
        uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t got = read(timer_, &expirations, sizeof expirations);
        Application->Wake();
    });

    connect(qApp, &QGuiApplication::focusWindowChanged, this, [](QWindow* window) {
        TForm* active = nullptr;
        for (TForm* form : Application->Forms())
            if (window && WidgetOf(*form) && WidgetOf(*form)->windowHandle() == window) active = form;
        Application->Activated(active);
    });

    // The end of the session: the quit that Qt makes when the session manager ends the session,
    // or a signal: SIGTERM, which is what a session without a session manager sends, SIGHUP or
    // SIGINT. The session manager's request to save data is no end: it also comes at mere
    // checkpoints.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        running_ = false;  // the loop has ended: nothing is left for quit() to end
        endSession();
    });
    static const bool terminationCaught = [] {
        if (pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action {};
        action.sa_handler = OnTermination;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
        return true;
    }();
    if (terminationCaught) {
        auto* termination = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, this);
        connect(termination, &QSocketNotifier::activated, this, [this] {
            char byte;
            while (read(terminationPipe[0], &byte, 1) > 0) {}
            endSession();
        });
    }
}

QtBackend::~QtBackend() {
    releaseSocket();
    qApp->removeEventFilter(this);
    delete timerNotifier_;
    if (timer_ >= 0) close(timer_);
}

// The program's windows are destroyed on the way out: never from under a handler that is
// still running, such as one whose error box is open. Such a box closes, and the end follows
// once the handler has returned.
void QtBackend::endSession() {
    if (!openBoxes_.empty()) {
        endSessionDue_ = true;
        for (QMessageBox* box : openBoxes_) box->done(QMessageBox::Ok);
        return;
    }
    Application->EndSession();
}

// ---------------------------------------------------------------- time and the loop

int64_t QtBackend::now() {
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return int64_t(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

void QtBackend::wakeAt(std::optional<int64_t> time) {
    itimerspec wake{};  // all zero: no wake-up
    if (time) {
        const int64_t ms = std::max<int64_t>(*time, 1);  // zero would disarm
        wake.it_value.tv_sec = time_t(ms / 1000);
        wake.it_value.tv_nsec = long(ms % 1000) * 1000000;
    }
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &wake, nullptr);
}

void QtBackend::run() {
    if (quitting_) return;
    running_ = true;
    QApplication::exec();
    running_ = false;
    releaseSession();
}

// Ends the loop without closing any window: what closes is the core's to say.
void QtBackend::quit() {
    if (running_ && !quitting_) QCoreApplication::exit(0);
    quitting_ = true;
}

void QtBackend::errorBox(const std::string& caption, const std::string& text, bool answersUser) {
    QMessageBox box;
    // Marked before anything can ask for its accessible face, which says what it is.
    if (!answersUser) MarkAlert(box);
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    openBoxes_.push_back(&box);
    if (answersUser) {
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    } else {
        // Raised by the program on its own, it leaves the keys where the user types until the
        // user goes to it. Qt activates a window that it holds modal as X11 maps it, whatever
        // the window was told: this one is modal by the backend's own filter (eventFilter).
        box.setWindowModality(Qt::NonModal);  // a message box is made modal
        box.setAttribute(Qt::WA_ShowWithoutActivating);
        QEventLoop loop;
        connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        ++unbiddenBoxes_;
        box.show();
        loop.exec(QEventLoop::DialogExec);
        --unbiddenBoxes_;
    }
    openBoxes_.pop_back();
    if (openBoxes_.empty() && endSessionDue_) {
        endSessionDue_ = false;
        QMetaObject::invokeMethod(
            this, [] { Application->EndSession(); }, Qt::QueuedConnection);
    }
}

void QtBackend::beep() {
    sound_->alert();
}

std::unique_ptr<Backend> MakeBackend() {
    // The program's texts and direction follow the user's locale, as the toolkit takes it in too,
    // from the first word that the program says; and the toolkit's own few (the error box's
    // button) where the system has them.
    ChooseUserLanguage();
    if (!QApplication::instance()) {
        ChoosePlatform();
        // Screen readers find the program whenever the desktop's accessibility bus is there, or
        // as soon as it comes: Qt links up by itself only if a screen reader ran at its start.
        if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
            qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        static int argc = 1;
        static char name[] = "brimlet";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives as long as the process
        std::atexit(OnExit);
    }
    QGuiApplication::setLayoutDirection(RightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    static QTranslator* toolkitTexts = nullptr;
    if (toolkitTexts) QCoreApplication::removeTranslator(toolkitTexts);
    delete toolkitTexts;
    toolkitTexts = new QTranslator;
    const QString language = QString::fromStdString(TextsLanguage());
    if (!language.isEmpty() &&
        toolkitTexts->load(QLocale(language), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(toolkitTexts);
    return std::make_unique<QtBackend>();
}
