// The firewall table that blocks traffic outside the tunnel: which server addresses it takes and in which
// form they reach nft. The rules themselves are applied by the real nft in test_traffic_block.
#include <QtTest>

#include "traffic_block.h"

// Checks that server addresses are parsed strictly and canonicalized, and that the ruleset text
// built from them is correct.
class TrafficBlockRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs raw bytes with the exact text the parser must return. The rows cover normal
    // forms (lower case, zero-compressed IPv6) and addresses the parser refuses (unspecified,
    // loopback, multicast, broadcast). They also cover text carrying extra characters or nft
    // syntax, such as a prefix, a scope, whitespace, a trailing rule, a NUL, a set reference or
    // excess length.
    void serverAddressesAreTakenInTheirCanonicalForm_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("canonical");  // empty: refused
        QTest::newRow("IPv4") << QByteArray("198.51.100.7") << "198.51.100.7";
        QTest::newRow("IPv6 in capitals and long form")
            << QByteArray("2001:DB8:0:0:0:0:0:7") << "2001:db8::7";
        QTest::newRow("IPv4-mapped IPv6") << QByteArray("::ffff:198.51.100.7") << "::ffff:198.51.100.7";
        // A private range is still accepted as a server, so only the special-purpose kinds listed
        // below are refused.
        QTest::newRow("private IPv4") << QByteArray("10.0.0.1") << "10.0.0.1";
        QTest::newRow("empty") << QByteArray("") << "";
        QTest::newRow("host name") << QByteArray("proxy.example") << "";
        QTest::newRow("unspecified IPv4") << QByteArray("0.0.0.0") << "";
        QTest::newRow("unspecified IPv6") << QByteArray("::") << "";
        QTest::newRow("loopback IPv4") << QByteArray("127.0.0.53") << "";
        QTest::newRow("loopback IPv6") << QByteArray("::1") << "";
        QTest::newRow("multicast IPv4") << QByteArray("224.0.0.251") << "";
        QTest::newRow("broadcast") << QByteArray("255.255.255.255") << "";
        QTest::newRow("multicast IPv6") << QByteArray("ff02::1") << "";
        QTest::newRow("prefix") << QByteArray("0.0.0.0/0") << "";
        QTest::newRow("address and prefix") << QByteArray("198.51.100.7/0") << "";
        QTest::newRow("scoped IPv6") << QByteArray("fe80::1%eth0") << "";
        // A zero-padded octet is refused rather than read as a number.
        QTest::newRow("leading zero") << QByteArray("198.051.100.7") << "";
        QTest::newRow("three parts") << QByteArray("198.51.100") << "";
        QTest::newRow("octet over 255") << QByteArray("198.51.100.256") << "";
        QTest::newRow("space before") << QByteArray(" 198.51.100.7") << "";
        QTest::newRow("line break after") << QByteArray("198.51.100.7\n") << "";
        QTest::newRow("rule after it") << QByteArray("198.51.100.7 } accept; flush ruleset; {") << "";
        QTest::newRow("second address") << QByteArray("198.51.100.7, 0.0.0.0/0") << "";
        // The explicit length keeps the embedded NUL and the rule after it: 28 characters plus the
        // literal's closing NUL. Without the length, construction would stop at the NUL and the
        // row would test only a plain address.
        QTest::newRow("NUL then rule") << QByteArray("198.51.100.7\0; flush ruleset", 29) << "";
        QTest::newRow("set reference") << QByteArray("@servers4") << "";
        // Sixty-four '1' characters is longer than any address text.
        QTest::newRow("longer than any address") << QByteArray(64, '1') << "";
    }
    void serverAddressesAreTakenInTheirCanonicalForm() {
        QFETCH(QByteArray, input);
        QFETCH(QString, canonical);
        // The string is built from the data pointer and size so that the NUL row keeps all its
        // bytes.
        const std::string text(input.constData(), std::size_t(input.size()));
        const auto taken = traffic_block::canonicalServerAddress(text);
        QCOMPARE(taken ? QString::fromStdString(*taken) : QString(), canonical);

        // A list holding it is refused as a whole, and the rules never see the text as it came.
        const traffic_block::Allowance allowance{{"203.0.113.9", text}, false};
        // refusalOf is empty exactly when the address was accepted.
        QCOMPARE(!traffic_block::refusalOf(allowance), !canonical.isEmpty());
        if (canonical.isEmpty()) {
            QVERIFY(traffic_block::refusalOf(allowance)->find("server address 2") != std::string::npos);
        } else {
            const QString rules = QString::fromStdString(traffic_block::rulesetText(allowance));
            QVERIFY(rules.contains(canonical));
            // When canonicalization changes the text, as with the capitalized IPv6 row, the raw
            // form must be absent from the rules.
            if (canonical != QString::fromLatin1(input)) QVERIFY(!rules.contains(QString::fromLatin1(input)));
        }
    }

    void eachFamilyGoesIntoItsOwnSet() {
        const traffic_block::Allowance allowance{{"198.51.100.7", "2001:db8::7", "203.0.113.9"}, false};
        const std::string rules = traffic_block::rulesetText(allowance);
        // IPv4 addresses share one set in the order given, and the IPv6 address goes into a
        // separate set.
        QVERIFY(rules.find("type ipv4_addr; elements = { 198.51.100.7, 203.0.113.9 };") != std::string::npos);
        QVERIFY(rules.find("type ipv6_addr; elements = { 2001:db8::7 };") != std::string::npos);
        // No servers at all still makes a table nft takes: sets without elements.
        const std::string none = traffic_block::rulesetText({});
        // With no servers, each set declaration closes right after its type, with no elements
        // clause.
        QVERIFY(none.find("type ipv4_addr; }") != std::string::npos);
    }

    void theLocalNetworkIsOpenOnlyWhenAsked_data() {
        QTest::addColumn<bool>("localNetwork");
        QTest::newRow("closed") << false;
        QTest::newRow("open") << true;
    }
    void theLocalNetworkIsOpenOnlyWhenAsked() {
        QFETCH(bool, localNetwork);
        // With no servers, only the localNetwork flag varies here.
        const std::string rules = traffic_block::rulesetText({{}, localNetwork});
        // All five private and link-local ranges appear together when the flag is true, and none
        // appear when it is false.
        for (const char* range : {"192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "fc00::/7", "fe80::/10"})
            QCOMPARE(rules.find(range) != std::string::npos, localNetwork);
    }

    void aListPastTheLimitIsRefused() {
        traffic_block::Allowance allowance;
        // Exactly maxServers entries are accepted even though they repeat one address, so
        // duplicates are not refused. One entry more is refused.
        allowance.servers.assign(traffic_block::maxServers, "198.51.100.7");
        QVERIFY(!traffic_block::refusalOf(allowance));
        allowance.servers.push_back("198.51.100.8");
        QVERIFY(traffic_block::refusalOf(allowance));
    }
};

QTEST_GUILESS_MAIN(TrafficBlockRulesTest)
#include "test_traffic_block_rules.moc"
