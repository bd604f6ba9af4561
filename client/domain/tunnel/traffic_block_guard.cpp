#include "tunnel/traffic_block_guard.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSet>
#include <memory>

#include "core/app_error.h"
#include "core/completion.h"
#include "core/log_categories.h"
#include "traffic_block.h"
#include "tunnel/privileged/privileged_channel.h"

namespace {

bool isAddress(const QString& host) {
    return !QHostAddress(host).isNull();
}

// The address the core is given: IPv4 first, since the tunnel's own resolver asks for IPv4 only.
QString preferredAddress(const QList<QHostAddress>& addresses) {
    for (const auto& address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toString();
    return addresses.isEmpty() ? QString() : addresses.first().toString();
}

}  // namespace

TrafficBlockGuard::TrafficBlockGuard(PrivilegedChannel& channel, QString markerPath,
                                     std::chrono::milliseconds resolveLimit)
    : channel_(channel),
      markerPath_(std::move(markerPath)),
      resolveLimit_(resolveLimit),
      active_(QFile::exists(markerPath_)) {}

QCoro::Task<QList<ServerNode>> TrafficBlockGuard::pinAddresses(QList<ServerNode> nodes) {
    QStringList names;
    for (const auto& node : nodes)
        if (!isAddress(node.host) && !names.contains(node.host)) names << node.host;
    // Every name at once; the answers land in a table shared with the lookups, which may outlive this
    // wait when a resolver is slow.
    auto answers = std::make_shared<QHash<QString, QString>>();
    auto done = std::make_shared<Completion>();
    auto pending = std::make_shared<qsizetype>(names.size());
    for (const QString& name : names)
        QHostInfo::lookupHost(name, done.get(), [answers, done, pending, name](const QHostInfo& info) {
            if (const QString address = preferredAddress(info.addresses()); !address.isEmpty())
                answers->insert(name, address);
            if (--*pending == 0) done->finish();
        });
    if (!names.isEmpty()) co_await done->wait(resolveLimit_);
    for (auto& node : nodes) {
        if (isAddress(node.host)) continue;
        QString address = answers->value(node.host, resolved_.value(node.host));
        if (address.isEmpty()) {
            qCWarning(lcTunnel).noquote()
                << "[VPN] " + node.host + " did not resolve: the traffic block leaves it unreachable";
            continue;
        }
        resolved_.insert(node.host, address);
        if (!node.sni || node.sni->isEmpty()) node.sni = node.host;
        node.host = address;
    }
    co_return nodes;
}

QCoro::Task<void> TrafficBlockGuard::apply(QList<ServerNode> nodes, bool localNetwork) {
    const QStringList addresses = serverAddresses(nodes);
    // The marker comes first: a crash while nft runs must not leave a block nobody knows of.
    QFile marker(markerPath_);
    if (!marker.open(QIODevice::WriteOnly)) throw AppError("Cannot write " + markerPath_);
    marker.close();
    try {
        co_await channel_.applyTrafficBlock(addresses, localNetwork);
    } catch (...) {
        if (!active_) QFile::remove(markerPath_);
        throw;
    }
    active_ = true;
    qCInfo(lcTunnel).noquote() << QString("[VPN] Traffic outside the tunnel blocked (%1 server addresses%2)")
                                      .arg(addresses.size())
                                      .arg(localNetwork ? QStringLiteral(", local network allowed")
                                                        : QString());
}

QCoro::Task<void> TrafficBlockGuard::release() {
    co_await channel_.removeTrafficBlock();
    QFile::remove(markerPath_);
    active_ = false;
    qCInfo(lcTunnel).noquote() << QStringLiteral("[VPN] Traffic block removed");
}

QStringList serverAddresses(const QList<ServerNode>& nodes) {
    QStringList addresses;
    QSet<QString> seen;
    for (const auto& node : nodes) {
        // A server on loopback needs no opening (loopback stays open), and the block takes no such address.
        const auto address = traffic_block::canonicalServerAddress(node.host.toStdString());
        if (!address) continue;
        const QString text = QString::fromStdString(*address);
        if (seen.contains(text)) continue;
        seen.insert(text);
        addresses << text;
    }
    return addresses;
}
