// The Qt backend's sound: libcanberra plays the desktop's event sound for each alert, in a
// process of its own, the alert player.
//
// The sound server's client libraries that libcanberra loads (libpulse and the codecs under it)
// can never be unloaded, and would hold their memory for the rest of the program's life after
// the first reminder. So the program starts itself again as an alert player for a reminder's
// alerts (RunAlertPlayer, below, runs before the program's own start), hands it the alerts over
// a pipe, one byte each, and hears back, one byte each, as each one ends: '+' played, '-' not
// played. The player ends once the program closes the pipe, and nothing of it stays.
#include "platform/qt/qt_sound.h"

#include "platform/i18n.h"

#include <canberra.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace {

// In the player's environment: the desktop entry's name, by which the player names the sounds.
constexpr const char* kPlayerVariable = "BRIMLET_ALERT_PLAYER";

// ---------------------------------------------------------------- the alert player

// Each function is looked up in the program first, where a test stands in for the sound
// server, then in libcanberra.
template <class Function>
bool Bind(Function*& function, void* library, const char* name) {
    void* found = dlsym(RTLD_DEFAULT, name);
    if (!found) found = dlsym(library, name);
    function = reinterpret_cast<Function*>(found);
    return function != nullptr;
}

struct Canberra {
    ca_context* context = nullptr;
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_play_full) play = nullptr;
    decltype(&ca_proplist_create) proplistCreate = nullptr;
    decltype(&ca_proplist_sets) proplistSets = nullptr;
    decltype(&ca_proplist_destroy) proplistDestroy = nullptr;

    bool open(const char* applicationId) {
        void* library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library || !Bind(create, library, "ca_context_create") || !Bind(destroy, library, "ca_context_destroy") ||
            !Bind(changeProps, library, "ca_context_change_props") || !Bind(play, library, "ca_context_play_full") ||
            !Bind(proplistCreate, library, "ca_proplist_create") || !Bind(proplistSets, library, "ca_proplist_sets") ||
            !Bind(proplistDestroy, library, "ca_proplist_destroy") || create(&context) != CA_SUCCESS)
            return false;
        changeProps(context, CA_PROP_APPLICATION_NAME, "Brimlet", CA_PROP_APPLICATION_ID, applicationId,
                    CA_PROP_APPLICATION_ICON_NAME, applicationId, nullptr);
        return true;
    }

    // Plays the alert to its end; false where there is no sound to play.
    bool playAlert() {
        for (const char* event : {"bell", "dialog-warning"}) {
            ca_proplist* sound = nullptr;
            if (proplistCreate(&sound) != CA_SUCCESS) return false;
            proplistSets(sound, CA_PROP_EVENT_ID, event);
            // TRANSLATORS: what the sound server shows of the reminder's alert while it plays.
            proplistSets(sound, CA_PROP_EVENT_DESCRIPTION, Tr(N_("Time for a drink of water")).c_str());
            Ending ending;
            const int played = play(context, 0, sound, &Ending::Ended, &ending);
            proplistDestroy(sound);
            if (played == CA_SUCCESS) {
                ending.wait();
                return true;
            }
            if (played != CA_ERROR_NOTFOUND) return false;
        }
        return false;
    }

    struct Ending {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;

        void wait() {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return ended; });
        }
        // Called on the sound server's thread when a sound has ended, however it ended.
        static void Ended(ca_context*, uint32_t, int, void* ending) {
            auto& self = *static_cast<Ending*>(ending);
            std::lock_guard lock(self.mutex);
            self.ended = true;
            self.changed.notify_one();
        }
    };
};

// Plays the alerts asked for on stdin, one after the other, each at the sound's own loudness
// (sounds started together would sum to one louder burst), and answers on stdout as each ends.
// After a failure it plays no more: the rest are answered at once, and the program rings the
// bell for each.
[[noreturn]] void RunAlertPlayer(const char* applicationId) {
    ChooseUserLanguage();  // the sounds' description in the user's language
    Canberra canberra;
    bool sounding = canberra.open(applicationId);
    char alert;
    while (read(STDIN_FILENO, &alert, 1) == 1) {
        sounding = sounding && canberra.playAlert();
        const char answer = sounding ? '+' : '-';
        if (write(STDOUT_FILENO, &answer, 1) != 1) break;
    }
    if (canberra.context) canberra.destroy(canberra.context);
    _exit(0);
}

// The player starts here, before anything else of the program, in a process that the program
// started as one.
[[maybe_unused]] const bool playerRan = [] {
    const char* applicationId = std::getenv(kPlayerVariable);
    if (!applicationId) return false;
    const std::string id = applicationId;
    unsetenv(kPlayerVariable);
    RunAlertPlayer(id.c_str());
}();

// ---------------------------------------------------------------- the program's side

// After a failure the desktop's sound rests a while, so that a machine without a sound device
// rings the bell at once and does not fill its log.
constexpr std::chrono::seconds kSoundRest{60};

}  // namespace

// The alert never holds up a window: the first calls come from the banner's show handling,
// before it is on the screen, and the player is slow to start. They go to it once the loop is
// back and what the handler showed has reached the display.
void QtSound::alert() {
    if (alertsDue_++ > 0) return;
    QTimer::singleShot(0, this, [this] {
        QGuiApplication::sync();
        handOver();
    });
}

void QtSound::handOver() {
    const int alerts = std::exchange(alertsDue_, 0);
    if (failedAt_ && std::chrono::steady_clock::now() - *failedAt_ < kSoundRest) return ring(alerts);
    if (!player_) startPlayer();
    if (!player_) return failed(alerts);
    alertsPlaying_ += alerts;
    player_->write(QByteArray(alerts, '!'));
}

// This program, started again as the player; what it writes on stderr goes to the program's.
void QtSound::startPlayer() {
    auto* player = player_ = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kPlayerVariable, QGuiApplication::desktopFileName());
    player->setProcessEnvironment(environment);
    player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(player, &QProcess::readyReadStandardOutput, this, [this, player] {
        if (player == player_) readAnswers();
    });
    connect(player, &QProcess::finished, this, [this, player] { lost(player); });
    connect(player, &QProcess::errorOccurred, this, [this, player](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) lost(player);
    });
    player->start("/proc/self/exe", {});
}

void QtSound::readAnswers() {
    for (const char answer : player_->readAllStandardOutput()) {
        --alertsPlaying_;
        if (answer != '+') failed(1);
    }
    if (alertsPlaying_ == 0) release();
}

// The player has ended or never started: what it had yet to play is not played.
void QtSound::lost(QProcess* player) {
    player->deleteLater();
    if (player != player_) return;
    player_ = nullptr;
    failed(std::exchange(alertsPlaying_, 0));
}

// Nothing more to play: the player ends once it reads the end of its pipe.
void QtSound::release() {
    std::exchange(player_, nullptr)->closeWriteChannel();
}

// The X bell, in place of alerts that were not played.
void QtSound::ring(int alerts) {
    while (alerts-- > 0) QApplication::beep();
}

void QtSound::failed(int alerts) {
    if (alerts == 0) return;
    failedAt_ = std::chrono::steady_clock::now();
    ring(alerts);
}
