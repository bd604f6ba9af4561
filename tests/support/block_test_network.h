#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

// The network the traffic-block tests run in, made by the test itself: the test process moves into a
// network namespace of its own (so nft changes only that one, never the host's firewall), linked by a
// veth pair to a second namespace "tvx-block-PID" that plays the world outside. Only documentation and
// private ranges are used:
//
//   this side   192.0.2.1/24, 10.77.0.1/24 (the local network), 2001:db8:1::1/64; default routes out
//   outside     192.0.2.2/24, 10.77.0.2/24, 2001:db8:1::2/64, and on its loopback the proxy servers
//               198.51.100.7 and 2001:db8:7::7 and the foreign web servers 203.0.113.50 and
//               2001:db8:50::50
//
// Every outside address accepts TCP on `port`. The outside namespace and its server go with the object.
class BlockTestNetwork {
public:
    static constexpr quint16 port = 8080;

    // Why the tests cannot run here (not root, nft or ip missing), or none.
    static std::optional<QString> missingPrerequisite();

    BlockTestNetwork();
    ~BlockTestNetwork();
    BlockTestNetwork(const BlockTestNetwork&) = delete;
    BlockTestNetwork& operator=(const BlockTestNetwork&) = delete;

    // Whether the set-up worked; when not, `error` says where it stopped.
    bool ready() const { return error.isEmpty(); }
    QString error;

    // Whether a TCP connect from this side to `address` completes within a few seconds.
    static bool reaches(const QString& address, quint16 port = BlockTestNetwork::port);
    // Whether the firewall of this side holds the traffic block's table, and its listing.
    static bool hasBlockTable();
    static QString blockTableListing();

private:
    bool run(const QStringList& command);

    QString outside_;
    QProcess server_;
};
