/*
 * Tests ServerNode's helpers: flag inference from a node name, choosing a display name by locale,
 * protocol enum names and the JSON form. The flag rows pin the lookup rules. Names are matched
 * case-insensitively against a table of country and city names, and only then against two-letter
 * codes. A code counts only as a separate token. When nothing matches, the result is LOGOFLAG.
 */
#include <QtTest>

#include "nodes/server_node.h"

class ServerNodeTest : public QObject {
    Q_OBJECT

private slots:
    void inferFlag_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("flag");
        QTest::newRow("words by name table") << "Hong Kong 01"
                                             << "HK";
        QTest::newRow("joined words") << "HongKong IPLC"
                                      << "HK";
        QTest::newRow("chinese name") << "香港 02"
                                      << "HK";
        QTest::newRow("code with hyphen") << "HK-01"
                                          << "HK";
        // A code followed directly by digits or joined by an underscore is not recognised. A
        // hyphen, a bar or a preceding Chinese character does separate it.
        QTest::newRow("code joined to digits") << "HK01"
                                               << "LOGOFLAG";
        QTest::newRow("code joined by underscore") << "jp_tokyo"
                                                   << "LOGOFLAG";
        QTest::newRow("code after chinese") << "东京JP"
                                            << "JP";
        QTest::newRow("code after bar") << "DE|Frankfurt"
                                        << "DE";
        // The Chinese name for Indonesia contains the one for India, so Indonesia has to be tried
        // first to give ID.
        QTest::newRow("indonesia before india") << "印度尼西亚 01"
                                                << "ID";
        QTest::newRow("india in chinese") << "印度 01"
                                          << "IN";
        QTest::newRow("india in english") << "India Mumbai"
                                          << "IN";
        QTest::newRow("indonesia in english") << "Indonesia"
                                              << "ID";
        QTest::newRow("upper case name") << "SINGAPORE"
                                         << "SG";
        // The name Japan wins over the code US that appears earlier in the text.
        QTest::newRow("name table beats code table") << "US node in Japan"
                                                     << "JP";
        QTest::newRow("usa last in name table") << "USA West"
                                                << "US";
        QTest::newRow("australia not usa") << "Australia"
                                           << "AU";
        // The name table matches inside words: the lower-cased name contains usa, so it gives US.
        QTest::newRow("substring inside a word") << "Jerusalem"
                                                 << "US";
        QTest::newRow("uk maps to GB") << "UK London"
                                       << "GB";
        // Ordinary English words that are also codes, such as in and no, give that country's flag.
        QTest::newRow("ordinary word in") << "plug in test"
                                          << "IN";
        QTest::newRow("ordinary word no") << "no name"
                                          << "NO";
        // When two codes are present, the result follows the code table's order, not their
        // position in the name.
        QTest::newRow("code table order") << "us or jp"
                                          << "JP";
        QTest::newRow("dubai") << "Dubai 1"
                               << "AE";
        // An empty name, like one with nothing known in it, gives LOGOFLAG.
        QTest::newRow("empty") << ""
                               << "LOGOFLAG";
        QTest::newRow("nothing known") << "Premium 3"
                                       << "LOGOFLAG";
    }
    void inferFlag() {
        QFETCH(QString, name);
        QFETCH(QString, flag);
        QCOMPARE(ServerNode::_inferFlag(name), flag);
    }

    void displayName_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("nameZh");  // null: absent
        QTest::addColumn<QString>("nameEn");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh_CN prefers chinese") << "zh_CN"
                                               << "香港"
                                               << "Hong Kong"
                                               << "香港";
        QTest::newRow("en prefers english") << "en"
                                            << "香港"
                                            << "Hong Kong"
                                            << "Hong Kong";
        // With a Chinese locale and no Chinese name, the English name is not used; the plain name
        // is shown.
        QTest::newRow("zh falls back") << "zh" << QString() << "Hong Kong"
                                       << "name";
        QTest::newRow("en falls back") << "en"
                                       << "香港" << QString() << "name";
        // "" is empty but not null, so this row sets an empty English name, and that still falls
        // back to the plain name.
        QTest::newRow("empty english falls back") << "en"
                                                  << "香港"
                                                  << ""
                                                  << "name";
        QTest::newRow("other language uses english") << "fr"
                                                     << "香港"
                                                     << "Hong Kong"
                                                     << "Hong Kong";
    }
    void displayName() {
        QFETCH(QString, locale);
        QFETCH(QString, nameZh);
        QFETCH(QString, nameEn);
        QFETCH(QString, shown);
        ServerNode node;
        node.name = "name";
        // A null QString from the data table leaves the field unset, which differs from setting it
        // to an empty string.
        if (!nameZh.isNull()) node.nameZh = nameZh;
        if (!nameEn.isNull()) node.nameEn = nameEn;
        QCOMPARE(node.displayName(locale), shown);
    }

    void protocolNames() {
        const QList<QPair<ProxyProtocol, QString>> cases = {{ProxyProtocol::vlessReality, "vlessReality"},
                                                            {ProxyProtocol::vmessTcp, "vmessTcp"},
                                                            {ProxyProtocol::vmessWs, "vmessWs"},
                                                            {ProxyProtocol::shadowsocks, "shadowsocks"},
                                                            {ProxyProtocol::trojan, "trojan"}};
        for (const auto& [protocol, name] : cases) QCOMPARE(proxyProtocolName(protocol), name);
        // Pins trojan's underlying value at 4, so reordering the enum or inserting a value before
        // trojan fails here.
        QCOMPARE(int(ProxyProtocol::trojan), 4);
    }

    void toJsonKeepsKeyOrderAndNulls() {
        ServerNode node;
        node.id = 7;
        node.name = "香港 01";
        node.host = "hk.example.net";
        node.port = 443;
        node.protocol = ProxyProtocol::vmessWs;
        node.nameZh = "香港 01";
        node.flag = "HK";
        node.uuid = "u-1";
        node.wsPath = "/ws";
        node.wsHeaders = HeaderList{{"Host", "cdn.example.net"}, {"A", "1"}};
        node.alterId = 2;
        // Keys follow a fixed field order, not alphabetical order. Every optional field appears,
        // with unset ones written as null. The id is not written at all. Header pairs keep their
        // given order, Host before A.
        QCOMPARE(
            QString::fromStdString(node.toJson().dump()),
            R"({"name":"香港 01","host":"hk.example.net","port":443,"protocol":"vmessWs","nameZh":"香港 01",)"
            R"("nameEn":null,"region":null,"uuid":"u-1","flow":null,"sni":null,"publicKey":null,)"
            R"("shortId":null,"wsPath":"/ws","wsHeaders":{"Host":"cdn.example.net","A":"1"},"alterId":2,)"
            R"("method":null,"password":null})");
    }
};

QTEST_GUILESS_MAIN(ServerNodeTest)
#include "test_server_node.moc"
