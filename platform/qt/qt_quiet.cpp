// Where a Linux desktop asks for quiet. Each source is asked once, when the program starts or
// when its service appears, and then tells of its changes: nothing is polled. Only services
// already running are asked, never started for it. Sources:
// - a locked session: logind's LockedHint on the program's session (system bus), and where
//   logind knows no such session, the screen savers' ActiveChanged (freedesktop, GNOME);
// - do-not-disturb: KDE's Inhibited, xfce4-notifyd's /do-not-disturb in xfconf, dunst's
//   paused; GNOME's, Cinnamon's and MATE's GSettings keys, on those desktops where their schemas
//   are installed (GIO is loaded only then);
// - xscreensaver's lock, which it says on the root window (the backend hears of it).
#include <dlfcn.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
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
    return std::any_of(key.desktops.begin(), key.desktops.end(), [&](const char* desktop) { return current.contains(desktop); });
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
    unsigned long (*connect)(void* instance, const char* signal, Handler handler, void* data, void* destroy, int flags) = nullptr;

    bool load() {
        void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        auto bind = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        return bind(sourceDefault, "g_settings_schema_source_get_default") && bind(lookup, "g_settings_schema_source_lookup") &&
               bind(hasKey, "g_settings_schema_has_key") && bind(schemaUnref, "g_settings_schema_unref") &&
               bind(settingsNew, "g_settings_new") && bind(getBoolean, "g_settings_get_boolean") &&
               bind(connect, "g_signal_connect_data");
    }
};

class DesktopQuietWatch final : public QObject, public QuietWatch {
    Q_OBJECT
public:
    explicit DesktopQuietWatch(std::function<void()> changed);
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
    // Calls a method of a running service; `answer` takes the first value of its reply.
    void ask(QDBusConnection bus, QDBusMessage call, std::function<void(const QVariant&)> answer,
             std::function<void()> failed = {});
    void askProperty(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                     const QString& name, Source source);
    void askNotifications();
    void askXfconf();
    void watchSession(const QString& path);
    void watchScreenSavers();
    void watchSettings();
    static void SettingChanged(void* settings, const char* key, void* watch);

    QDBusConnection session_ = QDBusConnection::sessionBus();
    QDBusConnection system_ = QDBusConnection::systemBus();
    QDBusServiceWatcher services_;
    QString sessionPath_;
    std::array<bool, kSources> on_{};
    std::vector<QDBusPendingCallWatcher*> pending_;
    std::function<void()> changed_;
    bool asking_ = false;
    Gio gio_;
    struct Watched {
        const SettingsKey* key;
        void* settings;
    };
    std::vector<Watched> settings_;
};

DesktopQuietWatch::DesktopQuietWatch(std::function<void()> changed) : changed_(std::move(changed)) {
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
                            ask(session_, QDBusMessage::createMethodCall(saver.service, saver.path, saver.service, "GetActive"),
                                [this, source = saver.source](const QVariant& active) { set(source, active.toBool()); });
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
    // The session that logind knows this program by; without one, the screen savers say when
    // the screen is locked.
    if (system_.isConnected()) {
        const QString id = qEnvironmentVariable("XDG_SESSION_ID");
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                           id.isEmpty() ? "GetSessionByPID" : "GetSession");
        call << (id.isEmpty() ? QVariant::fromValue(uint(getpid())) : QVariant(id));
        ask(system_, call, [this](const QVariant& path) { watchSession(path.value<QDBusObjectPath>().path()); },
            [this] { watchScreenSavers(); });
    } else {
        watchScreenSavers();
    }
    watchSettings();
}

void DesktopQuietWatch::set(Source source, bool on) {
    if (on_[source] == on) return;
    on_[source] = on;
    // An answer that comes while the core asks is part of what it gets back.
    if (!asking_) changed_();
}

bool DesktopQuietWatch::quiet() {
    // The first answers, before the first reminder: the services answer at once or are absent.
    asking_ = true;
    while (!pending_.empty()) pending_.front()->waitForFinished();
    asking_ = false;
    for (const Watched& watched : settings_)
        on_[watched.key->source] = bool(gio_.getBoolean(watched.settings, watched.key->key)) == watched.key->quietWhen;
    return std::find(on_.begin(), on_.end(), true) != on_.end();
}

void DesktopQuietWatch::ask(QDBusConnection bus, QDBusMessage call, std::function<void(const QVariant&)> answer,
                            std::function<void()> failed) {
    constexpr int kAnswerTimeout = 2000;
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
    if (invalidated.contains(name)) askProperty(session_, kNotifications, kNotificationsPath, interface, name, kde ? Kde : Dunst);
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

void DesktopQuietWatch::watchSession(const QString& path) {
    sessionPath_ = path;
    system_.connect(kLogin, path, kProperties, "PropertiesChanged", this, SLOT(sessionChanged(QString, QVariantMap, QStringList)));
    askProperty(system_, kLogin, path, "org.freedesktop.login1.Session", "LockedHint", Logind);
}

void DesktopQuietWatch::sessionChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
    if (interface != "org.freedesktop.login1.Session") return;
    if (changed.contains("LockedHint")) set(Logind, changed.value("LockedHint").toBool());
    if (invalidated.contains("LockedHint")) askProperty(system_, kLogin, sessionPath_, interface, "LockedHint", Logind);
}

void DesktopQuietWatch::watchScreenSavers() {
    if (!session_.isConnected()) return;
    for (const ScreenSaver& saver : kScreenSavers) {
        services_.addWatchedService(saver.service);
        session_.connect(saver.service, saver.path, saver.service, "ActiveChanged", this,
                         saver.source == GnomeSaver ? SLOT(gnomeSaverActive(bool)) : SLOT(freedesktopSaverActive(bool)));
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
        gio_.connect(settings, (std::string("changed::") + key->key).c_str(), &DesktopQuietWatch::SettingChanged, this, nullptr, 0);
        // GSettings tells of a change only to those that have read the key.
        on_[key->source] = bool(gio_.getBoolean(settings, key->key)) == key->quietWhen;
    }
}

void DesktopQuietWatch::SettingChanged(void* settings, const char*, void* data) {
    auto* self = static_cast<DesktopQuietWatch*>(data);
    for (const Watched& watched : self->settings_)
        if (watched.settings == settings)
            self->set(watched.key->source, bool(self->gio_.getBoolean(settings, watched.key->key)) == watched.key->quietWhen);
}

}  // namespace

std::unique_ptr<QuietWatch> WatchQuiet(std::function<void()> changed) {
    return std::make_unique<DesktopQuietWatch>(std::move(changed));
}

#include "qt_quiet.moc"
