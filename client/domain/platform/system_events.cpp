/*
 * Feeds SystemEvents' two signals from Linux sources: logind's PrepareForSleep on the system bus,
 * and a netlink route socket read through a QSocketNotifier. On other platforms every source
 * reports failure. SystemEvents::start creates the Sources object once and asks it to open both
 * watchers. Each watcher works or fails on its own and emits directly on the owning SystemEvents.
 */
#include "platform/system_events.h"

#include <QSocketNotifier>

#include "core/log_categories.h"

#ifdef Q_OS_LINUX
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>

#include "platform/default_route_messages.h"
#endif

// The platform's sources of the two notices (see the header).
class SystemEvents::Sources : public QObject {
    Q_OBJECT
public:
    explicit Sources(SystemEvents& owner) : owner_(owner) {}
    ~Sources() override;

    bool start();

public slots:
    // logind sends true before the machine sleeps and false once it has woken.
    void prepareForSleep(bool sleeping) {
        // Only the wake-up edge is reported; the notice sent before sleep is dropped.
        if (!sleeping) emit owner_.resumed();
    }

private:
    bool watchSleep();
    bool watchRoutes();
    void readRoutes();

    SystemEvents& owner_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

#ifdef Q_OS_LINUX

SystemEvents::Sources::~Sources() {
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool SystemEvents::Sources::start() {
    // Both watchers are attempted before either result is looked at, so a missing bus does not
    // stop the route watch.
    const bool sleep = watchSleep();
    const bool routes = watchRoutes();
    if (!sleep)
        qCWarning(lcSystem).noquote() << "[System] No sleep notices: the system bus or logind is not there";
    if (!routes)
        qCWarning(lcSystem).noquote()
            << "[System] No network change notices: cannot open a netlink route socket";
    return sleep || routes;
}

bool SystemEvents::Sources::watchSleep() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    return bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

bool SystemEvents::Sources::watchRoutes() {
    // Non-blocking, so readRoutes can drain the socket until recv has nothing left.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return false;
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    // Joining both route multicast groups delivers every IPv4 and IPv6 route add and delete; the
    // filter for main-table default routes runs on each buffer.
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Sources::readRoutes);
    return true;
}

void SystemEvents::Sources::readRoutes() {
    char buffer[16384];
    bool changed = false;
    // Each recv yields one datagram that may hold several messages; reading until it is empty
    // folds a whole burst into one check.
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        // Drained, or overrun by a burst: the messages after it still arrive.
        if (got <= 0) break;
        changed = changesMainDefaultRoute(QByteArrayView(buffer, got)) || changed;
    }
    // One notice per read: a network change arrives as a burst of route messages.
    if (changed) emit owner_.defaultNetworkChanged();
}

#else

// No source on this platform yet (docs/macos.md names those of a macOS build).
SystemEvents::Sources::~Sources() = default;
bool SystemEvents::Sources::start() {
    return false;
}
bool SystemEvents::Sources::watchSleep() {
    return false;
}
bool SystemEvents::Sources::watchRoutes() {
    return false;
}
void SystemEvents::Sources::readRoutes() {}

#endif

SystemEvents::SystemEvents(QObject* parent) : QObject(parent) {}

SystemEvents::~SystemEvents() = default;

bool SystemEvents::start() {
    // A second call returns true even if the first call opened no source.
    if (sources_) return true;
    sources_ = std::make_unique<Sources>(*this);
    return sources_->start();
}

#include "system_events.moc"
