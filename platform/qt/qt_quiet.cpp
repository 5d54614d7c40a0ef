// Where a Linux desktop asks for quiet. Each source is asked once, when the program starts or
// when its service appears, and then tells of its changes: nothing is polled. Only services
// already running are asked, never started for it. Nothing waits for an answer: a reminder due
// before the answers are in waits for them (the start-up banner, mostly, whose window is made
// meanwhile). Sources:
// - a locked session: logind's LockedHint on the user's session (system bus, reached on a thread
//   of its own, as connecting blocks), and where logind knows no such session, the screen
//   savers' ActiveChanged (freedesktop, GNOME);
// - do-not-disturb: KDE's Inhibited, xfce4-notifyd's /do-not-disturb in xfconf, dunst's
//   paused; GNOME's, Cinnamon's and MATE's GSettings keys, on those desktops where their schemas
//   are installed (GIO is loaded only then);
// - xscreensaver's lock, which it says on the root window (the backend hears of it).
#include <dlfcn.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/qt/qt_backend.h"

namespace {

enum Source { Kde, Dunst, Xfce, Logind, FreedesktopSaver, GnomeSaver, Gnome, Cinnamon, Mate, XScreenSaver, kSources };

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kDunst = "org.dunstproject.cmd0";
constexpr const char* kXfconf = "org.xfce.Xfconf";
constexpr const char* kXfconfPath = "/org/xfce/Xfconf";
constexpr const char* kXfceChannel = "xfce4-notifyd";
constexpr const char* kXfceProperty = "/do-not-disturb";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginSession = "org.freedesktop.login1.Session";
// The caller's session, or where it has none (started by the user's service manager), the
// user's session on the display.
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";
constexpr int kAnswerTimeout = 2000;  // ms
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct ScreenSaver {
    Source source;
    const char* service;
    const char* path;
};
constexpr ScreenSaver kScreenSavers[] = {
    {FreedesktopSaver, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {GnomeSaver, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

// A GSettings key that says "quiet" when it holds `quietWhen`, read under the desktops that
// heed it (XDG_CURRENT_DESKTOP): elsewhere a value left from another desktop means nothing.
struct SettingsKey {
    Source source;
    const char* schema;
    const char* key;
    bool quietWhen;
    std::initializer_list<const char*> desktops;
};
const SettingsKey kSettingsKeys[] = {
    {Gnome, "org.gnome.desktop.notifications", "show-banners", false, {"GNOME", "Unity", "ubuntu"}},
    {Cinnamon, "org.cinnamon.desktop.notifications", "display-notifications", false, {"X-Cinnamon", "Cinnamon"}},
    {Mate, "org.mate.NotificationDaemon", "do-not-disturb", true, {"MATE"}},
};

bool OnDesktop(const SettingsKey& key) {
    const QStringList current = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':');
    return std::any_of(key.desktops.begin(), key.desktops.end(),
                       [&](const char* desktop) { return current.contains(desktop); });
}

// Whether there may be a system bus to ask logind on: its address given, or its socket where
// libdbus looks by default. Where there is none, nothing is started to find that out.
bool SystemBusMayBeThere() {
    return qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS") || QFileInfo::exists("/var/run/dbus/system_bus_socket");
}

bool Unwrapped(const QVariant& value) {
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant().toBool() : value.toBool();
}

// Whether a schema's source is installed where GSettings looks for it; no GIO needed to know.
bool SchemaInstalled(const char* schema) {
    QStringList folders;
    if (const QString own = qEnvironmentVariable("GSETTINGS_SCHEMA_DIR"); !own.isEmpty()) folders = own.split(':');
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + "/glib-2.0/schemas";
    for (const QString& folder : folders)
        if (QFileInfo::exists(folder + '/' + schema + ".gschema.xml")) return true;
    return false;
}

// The few GIO calls that read a GSettings key and hear of its changes; loaded only where one
// of the desktops' schemas is installed.
struct Gio {
    using Handler = void (*)(void* settings, const char* key, void* data);
    void* (*sourceDefault)() = nullptr;
    void* (*lookup)(void* source, const char* id, int recursive) = nullptr;
    int (*hasKey)(void* schema, const char* key) = nullptr;
    void (*schemaUnref)(void* schema) = nullptr;
    void* (*settingsNew)(const char* schema) = nullptr;
    int (*getBoolean)(void* settings, const char* key) = nullptr;
    unsigned long (*connect)(void* instance, const char* signal, Handler handler, void* data, void* destroy,
                             int flags) = nullptr;

    bool load() {
        void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        auto bind = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        return bind(sourceDefault, "g_settings_schema_source_get_default") &&
               bind(lookup, "g_settings_schema_source_lookup") && bind(hasKey, "g_settings_schema_has_key") &&
               bind(schemaUnref, "g_settings_schema_unref") && bind(settingsNew, "g_settings_new") &&
               bind(getBoolean, "g_settings_get_boolean") && bind(connect, "g_signal_connect_data");
    }
};

class DesktopQuietWatch final : public QObject, public QuietWatch {
    Q_OBJECT
public:
    explicit DesktopQuietWatch(std::function<void()> changed);
    ~DesktopQuietWatch() override;
    bool quiet() override;
    void xscreensaverLocked(bool locked) override { set(XScreenSaver, locked); }

private slots:
    void notificationsChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void sessionChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void freedesktopSaverActive(bool active) { set(FreedesktopSaver, active); }
    void gnomeSaverActive(bool active) { set(GnomeSaver, active); }
    void xfconfChanged(const QString& channel, const QString& property, const QDBusVariant& value);
    void xfconfRemoved(const QString& channel, const QString& property);

private:
    void set(Source source, bool on);
    bool answered() const { return pending_.empty() && !logindDue_; }
    // Calls a method of a running service; `answer` takes the first value of its reply.
    void ask(QDBusConnection bus, QDBusMessage call, std::function<void(const QVariant&)> answer,
             std::function<void()> failed = {});
    void askProperty(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                     const QString& name, Source source);
    void askNotifications();
    void askXfconf();
    void watchLogind();
    void logindAnswered(std::optional<bool> locked);
    void askLogind();
    void watchScreenSavers();
    void watchSettings();
    static void SettingChanged(void* settings, const char* key, void* watch);

    QDBusConnection session_{QString()};  // connected once the system bus's thread is on its way
    QDBusServiceWatcher services_;
    std::thread systemBus_;  // connects to the system bus and asks logind
    bool logindDue_ = false;
    std::array<bool, kSources> on_{};
    std::vector<QDBusPendingCallWatcher*> pending_;
    std::function<void()> changed_;
    Gio gio_;
    struct Watched {
        const SettingsKey* key;
        void* settings;
    };
    std::vector<Watched> settings_;
};

DesktopQuietWatch::DesktopQuietWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    // Both buses are reached at once, the first answers asked for as early as can be: the
    // start-up banner waits for them.
    const bool logind = SystemBusMayBeThere();
    if (logind) watchLogind();
    session_ = QDBusConnection::sessionBus();
    if (session_.isConnected()) {
        services_.setConnection(session_);
        services_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        services_.addWatchedService(kNotifications);
        services_.addWatchedService(kXfconf);
        connect(&services_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString& service, const QString&, const QString& owner) {
                    if (service == kNotifications) {
                        set(Kde, false);
                        set(Dunst, false);
                        if (!owner.isEmpty()) askNotifications();
                    } else if (service == kXfconf) {
                        set(Xfce, false);
                        if (!owner.isEmpty()) askXfconf();
                    }
                    for (const ScreenSaver& saver : kScreenSavers) {
                        if (service != saver.service) continue;
                        set(saver.source, false);
                        if (!owner.isEmpty())
                            ask(session_,
                                QDBusMessage::createMethodCall(saver.service, saver.path, saver.service, "GetActive"),
                                [this, source = saver.source](const QVariant& active) {
                                    set(source, active.toBool());
                                });
                    }
                });
        session_.connect(kNotifications, kNotificationsPath, kProperties, "PropertiesChanged", this,
                         SLOT(notificationsChanged(QString, QVariantMap, QStringList)));
        session_.connect(kXfconf, kXfconfPath, kXfconf, "PropertyChanged", this,
                         SLOT(xfconfChanged(QString, QString, QDBusVariant)));
        session_.connect(kXfconf, kXfconfPath, kXfconf, "PropertyRemoved", this, SLOT(xfconfRemoved(QString, QString)));
        askNotifications();
        askXfconf();
    }
    if (!logind) watchScreenSavers();
    watchSettings();
}

DesktopQuietWatch::~DesktopQuietWatch() {
    if (systemBus_.joinable()) systemBus_.join();
}

void DesktopQuietWatch::set(Source source, bool on) {
    if (on_[source] == on) return;
    on_[source] = on;
    // Before the last answer is in, the core hears of them all at once.
    if (answered()) changed_();
}

bool DesktopQuietWatch::quiet() {
    // A source that has yet to answer may be asking for quiet: the core is told when all have.
    if (!answered()) return true;
    for (const Watched& watched : settings_)
        on_[watched.key->source] = bool(gio_.getBoolean(watched.settings, watched.key->key)) == watched.key->quietWhen;
    return std::find(on_.begin(), on_.end(), true) != on_.end();
}

void DesktopQuietWatch::ask(QDBusConnection bus, QDBusMessage call, std::function<void(const QVariant&)> answer,
                            std::function<void()> failed) {
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeout), this);
    pending_.push_back(watcher);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, answer, failed] {
        pending_.erase(std::find(pending_.begin(), pending_.end(), watcher));
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            answer(reply.arguments().front());
        else if (failed)
            failed();
        watcher->deleteLater();
        if (answered()) changed_();
    });
}

void DesktopQuietWatch::askProperty(QDBusConnection bus, const QString& service, const QString& path,
                                    const QString& interface, const QString& name, Source source) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kProperties, "Get");
    call << interface << name;
    ask(bus, call, [this, source](const QVariant& value) { set(source, Unwrapped(value)); });
}

// KDE's notification server and dunst own the same name, each with its own property.
void DesktopQuietWatch::askNotifications() {
    askProperty(session_, kNotifications, kNotificationsPath, kNotifications, "Inhibited", Kde);
    askProperty(session_, kNotifications, kNotificationsPath, kDunst, "paused", Dunst);
}

void DesktopQuietWatch::notificationsChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList& invalidated) {
    const bool kde = interface == kNotifications, dunst = interface == kDunst;
    if (!kde && !dunst) return;
    const char* name = kde ? "Inhibited" : "paused";
    if (changed.contains(name)) set(kde ? Kde : Dunst, Unwrapped(changed.value(name)));
    if (invalidated.contains(name))
        askProperty(session_, kNotifications, kNotificationsPath, interface, name, kde ? Kde : Dunst);
}

void DesktopQuietWatch::askXfconf() {
    QDBusMessage call = QDBusMessage::createMethodCall(kXfconf, kXfconfPath, kXfconf, "GetProperty");
    call << QString(kXfceChannel) << QString(kXfceProperty);
    ask(session_, call, [this](const QVariant& value) { set(Xfce, Unwrapped(value)); });
}

void DesktopQuietWatch::xfconfChanged(const QString& channel, const QString& property, const QDBusVariant& value) {
    if (channel == kXfceChannel && property == kXfceProperty) set(Xfce, value.variant().toBool());
}

void DesktopQuietWatch::xfconfRemoved(const QString& channel, const QString& property) {
    if (channel == kXfceChannel && property == kXfceProperty) set(Xfce, false);
}

// Connecting to the system bus waits for its answers, so a thread of its own connects and asks
// logind, while the program makes its windows. It hears of every session's changes, as the
// user's session is named only by its alias; a change is asked of the user's session again.
void DesktopQuietWatch::watchLogind() {
    logindDue_ = true;
    systemBus_ = std::thread([this] {
        QDBusConnection bus = QDBusConnection::systemBus();
        std::optional<bool> locked;
        if (bus.isConnected()) {
            bus.connect(kLogin, QString(), kProperties, "PropertiesChanged", this,
                        SLOT(sessionChanged(QString, QVariantMap, QStringList)));
            QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kOwnSessionPath, kProperties, "Get");
            call << QString(kLoginSession) << QString("LockedHint");
            call.setAutoStartService(false);
            const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerTimeout);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                locked = Unwrapped(reply.arguments().front());
        }
        QMetaObject::invokeMethod(
            this, [this, locked] { logindAnswered(locked); }, Qt::QueuedConnection);
    });
}

// Without logind, or a session of the user's, the screen savers say when the screen is locked.
void DesktopQuietWatch::logindAnswered(std::optional<bool> locked) {
    logindDue_ = false;
    if (locked)
        on_[Logind] = *locked;
    else
        watchScreenSavers();
    if (answered()) changed_();
}

void DesktopQuietWatch::askLogind() {
    askProperty(QDBusConnection::systemBus(), kLogin, kOwnSessionPath, kLoginSession, "LockedHint", Logind);
}

void DesktopQuietWatch::sessionChanged(const QString& interface, const QVariantMap& changed,
                                       const QStringList& invalidated) {
    if (interface == kLoginSession && (changed.contains("LockedHint") || invalidated.contains("LockedHint")))
        askLogind();
}

void DesktopQuietWatch::watchScreenSavers() {
    if (!session_.isConnected()) return;
    for (const ScreenSaver& saver : kScreenSavers) {
        services_.addWatchedService(saver.service);
        session_.connect(saver.service, saver.path, saver.service, "ActiveChanged", this,
                         saver.source == GnomeSaver ? SLOT(gnomeSaverActive(bool))
                                                    : SLOT(freedesktopSaverActive(bool)));
        ask(session_, QDBusMessage::createMethodCall(saver.service, saver.path, saver.service, "GetActive"),
            [this, source = saver.source](const QVariant& active) { set(source, active.toBool()); });
    }
}

void DesktopQuietWatch::watchSettings() {
    std::vector<const SettingsKey*> installed;
    for (const SettingsKey& key : kSettingsKeys)
        if (OnDesktop(key) && SchemaInstalled(key.schema)) installed.push_back(&key);
    if (installed.empty() || !gio_.load()) return;
    void* source = gio_.sourceDefault();
    for (const SettingsKey* key : installed) {
        void* schema = source ? gio_.lookup(source, key->schema, 1) : nullptr;
        const bool usable = schema && gio_.hasKey(schema, key->key);
        if (schema) gio_.schemaUnref(schema);
        if (!usable) continue;
        void* settings = gio_.settingsNew(key->schema);
        settings_.push_back({key, settings});
        gio_.connect(settings, (std::string("changed::") + key->key).c_str(), &DesktopQuietWatch::SettingChanged, this,
                     nullptr, 0);
        // GSettings tells of a change only to those that have read the key.
        on_[key->source] = bool(gio_.getBoolean(settings, key->key)) == key->quietWhen;
    }
}

void DesktopQuietWatch::SettingChanged(void* settings, const char*, void* data) {
    auto* self = static_cast<DesktopQuietWatch*>(data);
    for (const Watched& watched : self->settings_)
        if (watched.settings == settings)
            self->set(watched.key->source,
                      bool(self->gio_.getBoolean(settings, watched.key->key)) == watched.key->quietWhen);
}

}  // namespace

std::unique_ptr<QuietWatch> WatchQuiet(std::function<void()> changed) {
    return std::make_unique<DesktopQuietWatch>(std::move(changed));
}

#include "qt_quiet.moc"
