// The Linux backend: Qt 6 Widgets draws the windows that the core describes, a timerfd keeps
// time and libcanberra sounds the alert. It holds no rule of the program: every click, key,
// close request and tick goes to the core (platform/forms.h), which decides what it does.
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
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPixmapCache>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/qt/qt_backend.h"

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
extern "C" void OnExit() {
    xcb_connection_t* x11 = X11();
    if (!x11 || !xcb_connection_has_error(x11) || !Application) return;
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
    const std::string path = name.startsWith('/') ? name.toStdString() : qgetenv("XDG_RUNTIME_DIR").toStdString() + "/" + name.toStdString();
    return Listening(path, false);
}

// The platform that Qt is to use: X11 where there is one (XWayland included), since only there
// can windows be placed and kept on top; else Wayland's own. Without either the program says so
// and ends, before Qt can abort over it. A platform that the user chose is left to Qt.
void ChoosePlatform() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    if (X11Reachable()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return;
    }
    if (!WaylandReachable()) {
        std::fprintf(stderr, "brimlet: no display to show the reminder on: DISPLAY and WAYLAND_DISPLAY are unset or unreachable\n");
        std::exit(1);
    }
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/";
    if (QDir(plugins).entryList({"libqwayland*"}).isEmpty()) {
        std::fprintf(stderr, "brimlet: Wayland without XWayland needs Qt's Wayland platform (the qt6-wayland package)\n");
        std::exit(1);
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    std::fprintf(stderr, "brimlet: on Wayland without XWayland the reminder can be neither kept on top nor centred\n");
}

}  // namespace

// libcanberra and the sound backends it loads, held only while a reminder's alerts play:
// between reminders the program has neither in memory. Each function is looked up in the
// program first, where a test stands in for the sound server, then in the library, loaded
// privately: a library reached through the program's own scope could never be unloaded.
struct QtBackend::Sound {
    void* library = nullptr;
    ca_context* context = nullptr;
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_play_full) play = nullptr;
    decltype(&ca_proplist_create) proplistCreate = nullptr;
    decltype(&ca_proplist_sets) proplistSets = nullptr;
    decltype(&ca_proplist_destroy) proplistDestroy = nullptr;
};

namespace {

// Under the address sanitizer the library stays loaded: its leak check at exit would count what
// the sound backends still held when they were unloaded, with no name to tell them by.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSoundLibraryStays = RTLD_NODELETE;
#else
constexpr int kSoundLibraryStays = 0;
#endif

template <class Function>
bool Bind(Function*& function, void* library, const char* name) {
    static void* const program = dlopen(nullptr, RTLD_NOW);
    void* found = dlsym(program, name);
    if (!found) found = dlsym(library, name);
    function = reinterpret_cast<Function*>(found);
    return function != nullptr;
}

}  // namespace

QtBackend::QtBackend() : icon_(QPixmap(brimlet_xpm)) {
    QApplication::setApplicationName("brimlet");
    QGuiApplication::setDesktopFileName(kDesktopId);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(icon_);
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
    InstallAccessibility();
    // Qt's pixmap cache flushes itself on a timer, 30 s after each use (a window's icon, a
    // button's face): a wake-up between reminders, to save drawings that these few small
    // windows can make again at no cost.
    QPixmapCache::setCacheLimit(0);
    // Qt scales large images on pool threads (the panel's frames), and a pool thread that
    // has had no work for 30 s wakes to end itself: they sleep on instead, until there is work.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    quietWatch_ = WatchQuiet([] { Application->QuietChanged(); });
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
        struct sigaction action{};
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
            while (read(terminationPipe[0], &byte, 1) > 0) {
            }
            endSession();
        });
    }
}

QtBackend::~QtBackend() {
    qApp->removeEventFilter(this);
    delete timerNotifier_;
    if (timer_ >= 0) close(timer_);
    closeSound();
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
}

// Ends the loop without closing any window: what closes is the core's to say.
void QtBackend::quit() {
    if (running_ && !quitting_) QCoreApplication::exit(0);
    quitting_ = true;
}

void QtBackend::errorBox(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    openBoxes_.push_back(&box);
    box.exec();
    openBoxes_.pop_back();
    if (openBoxes_.empty() && endSessionDue_) {
        endSessionDue_ = false;
        QMetaObject::invokeMethod(this, [] { Application->EndSession(); }, Qt::QueuedConnection);
    }
}

// The alert never holds up a window: the first calls come from the banner's show handling,
// before it is on the screen, and the sound backend is slow to open. They sound once the
// loop is back and what the handler showed has reached the display, one after the other.
void QtBackend::beep() {
    if (alertsDue_++ > 0 || alertPlaying_) return;
    QTimer::singleShot(0, this, [this] {
        QGuiApplication::sync();
        playNextAlert();
    });
}

// The desktop's event sound; the X bell when there is no sound to play. The program never
// waits for a sound: alerts asked for while one plays wait their turn and follow one after the
// other, each at the sound's own loudness, as sounds started together would sum to one louder
// burst. After a failure the desktop's sound rests a while, so that a machine without a sound
// device rings the bell at once and does not fill its log.
void QtBackend::playNextAlert() {
    constexpr int64_t kSoundRest = 60000;
    while (alertsDue_ > 0) {
        --alertsDue_;
        if (!soundFailedAt_ || now() - *soundFailedAt_ >= kSoundRest) {
            for (const char* event : {"bell", "dialog-warning"}) {
                ca_proplist* sound = nullptr;
                if (!openSound() || sound_->proplistCreate(&sound) != CA_SUCCESS) break;
                sound_->proplistSets(sound, CA_PROP_EVENT_ID, event);
                sound_->proplistSets(sound, CA_PROP_EVENT_DESCRIPTION, "Time for a drink of water");
                const int played = sound_->play(sound_->context, 0, sound, &QtBackend::AlertEnded, this);
                sound_->proplistDestroy(sound);
                if (played == CA_SUCCESS) {
                    soundFailedAt_.reset();
                    alertPlaying_ = true;
                    return;
                }
                if (played != CA_ERROR_NOTFOUND) break;
            }
            soundFailedAt_ = now();
        }
        QApplication::beep();
    }
    // The last alert has ended: the sound backend goes a moment later, once its own threads
    // are done with the sound.
    constexpr int kSoundLinger = 1000;
    QTimer::singleShot(kSoundLinger, this, [this] {
        if (alertsDue_ == 0 && !alertPlaying_) closeSound();
    });
}

bool QtBackend::openSound() {
    if (sound_) return true;
    void* library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL | kSoundLibraryStays);
    if (!library) return false;
    sound_ = std::make_unique<Sound>();
    Sound& sound = *sound_;
    sound.library = library;
    if (!Bind(sound.create, library, "ca_context_create") || !Bind(sound.destroy, library, "ca_context_destroy") ||
        !Bind(sound.changeProps, library, "ca_context_change_props") ||
        !Bind(sound.play, library, "ca_context_play_full") ||
        !Bind(sound.proplistCreate, library, "ca_proplist_create") ||
        !Bind(sound.proplistSets, library, "ca_proplist_sets") ||
        !Bind(sound.proplistDestroy, library, "ca_proplist_destroy") || sound.create(&sound.context) != CA_SUCCESS) {
        closeSound();
        return false;
    }
    sound.changeProps(sound.context, CA_PROP_APPLICATION_NAME, "Brimlet", CA_PROP_APPLICATION_ID, kDesktopId,
                      CA_PROP_APPLICATION_ICON_NAME, kDesktopId, nullptr);
    return true;
}

void QtBackend::closeSound() {
    if (!sound_) return;
    if (sound_->context) sound_->destroy(sound_->context);
    dlclose(sound_->library);
    sound_.reset();
}

// Called on the sound server's thread when a sound has ended, however it ended.
void QtBackend::AlertEnded(ca_context*, uint32_t, int, void* backend) {
    auto* self = static_cast<QtBackend*>(backend);
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->alertPlaying_ = false;
            self->playNextAlert();
        },
        Qt::QueuedConnection);
}

std::unique_ptr<Backend> MakeBackend() {
    if (!QApplication::instance()) {
        ChoosePlatform();
        // Screen readers find the program whenever the desktop's accessibility bus is there, or
        // as soon as it comes: Qt links up by itself only if a screen reader ran at its start.
        if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        static int argc = 1;
        static char name[] = "brimlet";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives as long as the process
        std::atexit(OnExit);
    }
    return std::make_unique<QtBackend>();
}
