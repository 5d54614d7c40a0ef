// One program per user session, as the desktop knows it: the program owns its well-known name on
// the session bus and serves the desktop's interface for programs that run once
// (org.freedesktop.Application) there. A later start finds the name taken, asks the owner to
// activate, and ends. Where there is no session bus, a socket in XDG_RUNTIME_DIR stands in: the
// first start listens there, and a later one's connection is its request.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cerrno>
#include <cstring>

#include "platform/qt/qt_backend.h"

namespace {

constexpr const char* kService = "example.quorwick.Brimlet";
constexpr const char* kPath = "/example/quorwick/Brimlet";
constexpr const char* kInterface = "org.freedesktop.Application";
// The desktop entry's action that opens the control panel, which is what any later start does.
constexpr const char* kOpenPanelAction = "open-panel";
constexpr int kPatience = 5000;  // ms that a later start waits for the running one's answer

void HeardAnotherStart() {
    QMetaObject::invokeMethod(
        qApp, [] { Application->AnotherStart(); }, Qt::QueuedConnection);
}

class ApplicationObject final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kInterface) return false;
        const QList<QVariant> arguments = message.arguments();
        const bool activate =
            message.member() == "Activate" || (message.member() == "ActivateAction" && !arguments.isEmpty() &&
                                               arguments.front().toString() == kOpenPanelAction);
        if (!activate) return false;
        connection.send(message.createReply());
        HeardAnotherStart();
        return true;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Application\">"
            "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
            "<method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
            "<method name=\"ActivateAction\"><arg type=\"s\" name=\"action_name\" direction=\"in\"/>"
            "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
            "</interface>");
    }
};

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

}  // namespace

bool QtBackend::claimSession() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return claimSocket();
    // The object is there before the name, so that a start that finds the name finds it too.
    static auto* const object = new ApplicationObject;  // lives as long as the process, as the bus does
    bus.registerVirtualObject(kPath, object);
    const auto claimed = bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid()) return claimSocket();
    if (claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        ownsName_ = true;
        return true;
    }
    bus.unregisterObject(kPath);
    QDBusMessage activate = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Activate");
    activate << QVariantMap{};
    bus.call(activate, QDBus::Block, kPatience);
    return false;
}

bool QtBackend::claimSocket() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return true;  // nowhere to meet: every start runs
    const std::string path = runtime.toStdString() + "/" + kService;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return true;
    const sockaddr_un address = SocketAddress(path);
    // A socket left by a program that ended is taken over, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0) {
            sessionSocket_ = fd;
            sessionSocketPath_ = path;
            auto* requests = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(requests, &QSocketNotifier::activated, this, [fd] {
                const int request = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (request < 0) return;
                close(request);
                HeardAnotherStart();
            });
            return true;
        }
        const int bindError = errno;
        close(fd);
        if (bindError != EADDRINUSE) return true;
        const int request = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool told =
            request >= 0 && ::connect(request, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (request >= 0) close(request);
        if (told) return false;
        unlink(path.c_str());
    }
    return true;
}

void QtBackend::releaseSession() {
    if (ownsName_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(kPath);
        bus.interface()->unregisterService(kService);
        ownsName_ = false;
    }
    releaseSocket();
}

void QtBackend::releaseSocket() {
    if (sessionSocket_ >= 0) {
        unlink(sessionSocketPath_.c_str());
        close(sessionSocket_);
        sessionSocket_ = -1;
    }
}
