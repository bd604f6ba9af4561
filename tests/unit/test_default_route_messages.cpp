// Which netlink route messages are a change of the default network: built here byte by byte as the
// kernel sends them.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <QtTest>
#include <cstring>

#include "platform/default_route_messages.h"

namespace {

// The defaults describe an IPv4 default route (destination length 0) added to the main table with
// no RTA_TABLE attribute, so message({}) is the plain case that counts.
struct Route {
    quint16 type = RTM_NEWROUTE;
    quint8 family = AF_INET;
    quint8 destinationLength = 0;
    quint8 headerTable = RT_TABLE_MAIN;
    // Written as the RTA_TABLE attribute when set.
    std::optional<quint32> tableAttribute{};
};

// Lays out a netlink header, an rtmsg body and the optional table attribute in the order the
// kernel sends them, then pads the whole message to netlink alignment.
QByteArray message(const Route& route) {
    QByteArray attributes;
    if (route.tableAttribute) {
        rtattr attribute{};
        // The attribute header plus a four-byte value is already a multiple of four bytes, so no
        // padding goes between it and the body.
        attribute.rta_len = RTA_LENGTH(sizeof(quint32));
        attribute.rta_type = RTA_TABLE;
        attributes.append(reinterpret_cast<const char*>(&attribute), sizeof(attribute));
        attributes.append(reinterpret_cast<const char*>(&*route.tableAttribute), sizeof(quint32));
    }
    rtmsg body{};
    body.rtm_family = route.family;
    body.rtm_dst_len = route.destinationLength;
    body.rtm_table = route.headerTable;
    nlmsghdr header{};
    // The length covers header, body and attributes, which lets the parser find the next message
    // in a buffer holding several.
    header.nlmsg_len = NLMSG_LENGTH(sizeof(body) + attributes.size());
    header.nlmsg_type = route.type;
    QByteArray bytes(reinterpret_cast<const char*>(&header), sizeof(header));
    bytes.append(reinterpret_cast<const char*>(&body), sizeof(body));
    bytes.append(attributes);
    bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
    return bytes;
}

}  // namespace

class DefaultRouteMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void defaultRoutesOfTheMainTableCount_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("changes");
        QTest::newRow("IPv4 default added") << message({}) << true;
        QTest::newRow("IPv6 default removed") << message({.type = RTM_DELROUTE, .family = AF_INET6}) << true;
        // With the header table unspecified, the RTA_TABLE attribute alone must name the main
        // table.
        QTest::newRow("main table named by attribute")
            << message({.headerTable = RT_TABLE_UNSPEC, .tableAttribute = RT_TABLE_MAIN}) << true;
        QTest::newRow("a subnet route") << message({.destinationLength = 24}) << false;
        // A default route in any table other than main, here 2022 given by attribute, is not a
        // change of the default network.
        QTest::newRow("the tunnel core's own table")
            << message({.headerTable = RT_TABLE_UNSPEC, .tableAttribute = 2022}) << false;
        QTest::newRow("local table") << message({.headerTable = RT_TABLE_LOCAL}) << false;
        QTest::newRow("an address, not a route") << message({.type = RTM_NEWADDR}) << false;
        // The first message is a /32 route that does not count and the second removes the default
        // route, so every message in the buffer must be checked.
        QTest::newRow("second of two messages")
            << message({.destinationLength = 32}) + message({.type = RTM_DELROUTE}) << true;
        // The header claims a full message but only two body bytes follow, so the parser must
        // reject it and not read past the end.
        QTest::newRow("cut short") << message({}).left(sizeof(nlmsghdr) + 2) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void defaultRoutesOfTheMainTableCount() {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, changes);
        QCOMPARE(changesMainDefaultRoute(buffer), changes);
    }
};

QTEST_GUILESS_MAIN(DefaultRouteMessagesTest)
#include "test_default_route_messages.moc"
