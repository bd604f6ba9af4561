/*
 * Tests SubscriptionParser::parseV1Nodes, which turns a document with a nodes array into
 * ServerNode values and puts the given credential in uuid or password depending on protocol. The
 * rows fix how each field is read and defaulted, which entries are skipped (some with a console
 * line), and which inputs make the whole call throw AppError. Field values are checked through
 * each node's toJson map, while the flag is read from the node directly.
 */
#include <QtTest>

#include "console_capture.h"
#include "core/app_error.h"
#include "nodes/subscription_parser.h"

namespace {
// Passed as the credential; it ends up in uuid for vless and vmess, and in password for trojan and
// shadowsocks.
const QString kCredential = "0b6e3c1e-7f1d-4d0a-9a51-3c2f5f2f1a10";

// A document with one node object given by its members.
QByteArray oneNode(const QByteArray& members) {
    // For example, members "server":"a" give {"nodes":[{"server":"a"}]}.
    return R"({"nodes":[{)" + members + "}]}";
}
}  // namespace

class SubscriptionParserTest : public QObject {
    Q_OBJECT

private slots:
    void readsEveryFieldOfARealityNode() {
        // Unknown members such as extra are ignored.
        const auto nodes = SubscriptionParser::parseV1Nodes(
            QByteArray(
                R"({"version":1,"nodes":[{"name_zh":"日本 01","name_en":"Japan 01","region":"","server":"jp.example.net","server_port":8443,"protocol":"vless","flow":"xtls-rprx-vision","tls":{"sni":"www.example.com","reality":{"public_key":"pk","short_id":"ab12"}},"extra":[1]}]})"),
            kCredential);
        QCOMPARE(nodes.size(), 1);
        const ServerNode& n = nodes[0];
        // The parser does not number nodes; ids stay -1 until something else assigns them.
        QCOMPARE(n.id, -1);
        // name comes from name_zh when that is not empty.
        QCOMPARE(n.name, "日本 01");
        QCOMPARE(n.host, "jp.example.net");
        QCOMPARE(n.port, 8443);
        QCOMPARE(n.protocol, ProxyProtocol::vlessReality);
        QCOMPARE(n.nameEn, QString("Japan 01"));
        // An empty region becomes absent, yet the flag below is still JP, so the flag is found
        // from fields other than region.
        QCOMPARE(n.region, std::nullopt);
        QCOMPARE(n.flag, "JP");
        QCOMPARE(n.uuid, kCredential);
        QCOMPARE(n.password, std::nullopt);
        QCOMPARE(n.flow, QString("xtls-rprx-vision"));
        QCOMPARE(n.sni, QString("www.example.com"));
        QCOMPARE(n.publicKey, QString("pk"));
        QCOMPARE(n.shortId, QString("ab12"));
        QCOMPARE(n.wsPath, std::nullopt);
        QCOMPARE(n.wsHeaders, std::nullopt);
    }

    // Each row is one node and the fields it must get, compared through its map form.
    void nodeShapes_data() {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("expected");  // ";"-separated fields of the map form, and the flag
        // Server and port shared by every row below except the first.
        const QByteArray at = R"("server":"h","server_port":443,)";
        // A fractional port is cut to its whole part: 443.9 gives 443. LOGOFLAG is the flag
        // whenever no country is found.
        QTest::newRow("fractional port")
            << QByteArray(R"("server":"h","server_port":443.9,"protocol":"trojan")")
            << "port=443;protocol=trojan;uuid=null;password=secret;wsPath=null;flag=LOGOFLAG";
        // vmess with no transport is vmessTcp; alter_id 4.0 is accepted as the whole number 4.
        QTest::newRow("vmess without transport")
            << at + R"("protocol":"vmess","alter_id":4.0)"
            << "port=443;protocol=vmessTcp;uuid=secret;password=null;wsPath=null;alterId=4;flag=LOGOFLAG";
        // A transport other than ws keeps vmessTcp, its path is dropped, and alterId defaults to
        // 0.
        QTest::newRow("vmess with other transport")
            << at + R"("protocol":"vmess","transport":{"type":"grpc","path":"/p"})"
            << "port=443;protocol=vmessTcp;uuid=secret;password=null;wsPath=null;alterId=0;flag=LOGOFLAG";
        // A ws transport without a path gets "/" and no headers.
        QTest::newRow("vmess websocket defaults")
            << at + R"("protocol":"vmess","transport":{"type":"ws"})"
            << "port=443;protocol=vmessWs;uuid=secret;password=null;wsPath=/;wsHeaders=null;flag=LOGOFLAG";
        // Header values that are not strings become text, 1 giving "1" and true giving "true", in
        // the order given.
        QTest::newRow("websocket headers as text")
            << at +
                   R"("protocol":"vmess","transport":{"type":"ws","path":"/x","headers":{"Host":"a","X":1,"B":true}})"
            << "protocol=vmessWs;wsPath=/x;wsHeaders={Host:a,X:1,B:true};flag=LOGOFLAG";
        // ws fields are read for trojan too, not only for vmess.
        QTest::newRow("websocket fields for trojan")
            << at + R"("protocol":"trojan","transport":{"type":"ws","path":"/t"})"
            << "protocol=trojan;wsPath=/t;password=secret;flag=LOGOFLAG";
        // With no region, the flag comes out JP here, from the English name "Tokyo JP".
        QTest::newRow("shadowsocks")
            << at + R"("protocol":"shadowsocks","method":"aes-128-gcm","name_en":"Tokyo JP")"
            << "protocol=shadowsocks;uuid=null;password=secret;method=aes-128-gcm;name=Tokyo JP;flag=JP";
        // An empty name_zh is treated as absent and the English name fills name; "Germany" gives
        // flag DE.
        QTest::newRow("english name when chinese empty")
            << at + R"("protocol":"vless","name_zh":"","name_en":"Germany")"
            << "name=Germany;nameZh=null;nameEn=Germany;flag=DE";
        // With both names empty, name is the empty string while nameZh, nameEn and region are
        // null.
        QTest::newRow("both names empty") << at + R"("protocol":"vless","name_zh":"","name_en":"")"
                                          << "name=;nameZh=null;nameEn=null;region=null;flag=LOGOFLAG";
        // An explicit region decides the flag, whatever the name.
        QTest::newRow("region wins over name") << at + R"("protocol":"vless","name_zh":"香港","region":"JP")"
                                               << "name=香港;region=JP;flag=JP";
        // Unlike names, an empty flow stays an empty string instead of becoming null.
        QTest::newRow("empty flow kept") << at + R"("protocol":"vless","flow":"")"
                                         << "flow=;flag=LOGOFLAG";
        // JSON null counts as a missing member, including for the tls and transport objects.
        QTest::newRow("nulls count as absent")
            << at + R"("protocol":"vless","name_en":null,"flow":null,"tls":null,"transport":null)"
            << "name=;flow=null;sni=null;flag=LOGOFLAG";
        QTest::newRow("reality without keys") << at + R"("protocol":"vless","tls":{"sni":"s","reality":{}})"
                                              << "sni=s;publicKey=null;shortId=null;flag=LOGOFLAG";
    }
    void nodeShapes() {
        QFETCH(QByteArray, members);
        QFETCH(QString, expected);
        const auto nodes = SubscriptionParser::parseV1Nodes(oneNode(members), "secret");
        QCOMPARE(nodes.size(), 1);
        const auto json = nodes[0].toJson();
        QStringList actual;
        for (const QString& item : expected.split(';')) {
            const QString key = item.section('=', 0, 0);
            if (key == "flag") {
                actual << "flag=" + nodes[0].flag;
                continue;
            }
            // at throws if the key is missing, so every key in expected must exist in the map
            // form.
            const auto& value = json.at(key.toStdString());
            QString text;
            if (value.is_string()) {
                text = QString::fromStdString(value.get<std::string>());
            } else if (value.is_object()) {
                QStringList pairs;
                // Objects print as {key:value,...}; each value must already be a string in the
                // map.
                for (const auto& [k, v] : value.items())
                    pairs << QString::fromStdString(k) + ":" + QString::fromStdString(v.get<std::string>());
                text = "{" + pairs.join(',') + "}";
            } else {
                // Numbers and null print as JSON, so an absent optional reads "null".
                text = QString::fromStdString(value.dump());
            }
            actual << key + "=" + text;
        }
        QCOMPARE(actual.join(';'), expected);
    }

    // Of fourteen entries only the last two are kept. Non-objects, an empty or missing server, a
    // port of 0, 0.5 or none, and an unsupported, wrongly cased or missing protocol are all
    // skipped.
    void skipsWhatItCannotUse() {
        ConsoleCapture console;
        const auto nodes = SubscriptionParser::parseV1Nodes(
            QByteArray(R"({"nodes":[1,"x",null,[],)"
                       R"({"server":"","server_port":1,"protocol":"vless"},)"
                       R"({"server_port":1,"protocol":"vless"},)"
                       R"({"server":"a","server_port":0,"protocol":"vless"},)"
                       R"({"server":"a","server_port":0.5,"protocol":"vless"},)"
                       R"({"server":"a","protocol":"vless"},)"
                       R"({"server":"a","server_port":1,"protocol":"http"},)"
                       R"({"server":"a","server_port":1,"protocol":"VLESS"},)"
                       R"({"server":"a","server_port":1},)"
                       R"({"server":"first","server_port":1,"protocol":"vless"},)"
                       R"({"server":"second","server_port":2,"protocol":"trojan"}]})"),
            kCredential);
        // Only the skips for an unsupported or absent protocol print a line with this prefix, and
        // an absent protocol is reported as "".
        QCOMPARE(nodes.size(), 2);
        QCOMPARE(nodes[0].host, "first");
        QCOMPARE(nodes[1].host, "second");
        // Protocols this client cannot write say so instead of vanishing.
        QCOMPARE(console.startingWith("[Subscription] "),
                 (QStringList{R"([Subscription] Server a left out: protocol "http" is not supported)",
                              R"([Subscription] Server a left out: protocol "VLESS" is not supported)",
                              R"([Subscription] Server a left out: protocol "" is not supported)"}));
    }

    void unsupportedProtocolIsNamed() {
        ConsoleCapture console;
        // The line names the node by its English name, and %1 stays literal, so the name is not
        // treated as a format string; with no name the host is used, as in "Server a" above.
        const auto nodes = SubscriptionParser::parseV1Nodes(
            oneNode(R"("name_zh":"香港 %1","name_en":"Hong Kong %1","server":"h","server_port":443,)"
                    R"("protocol":"hysteria2")"),
            kCredential);
        QVERIFY(nodes.isEmpty());
        QCOMPARE(
            console.startingWith("[Subscription] "),
            QStringList{
                R"([Subscription] Server Hong Kong %1 left out: protocol "hysteria2" is not supported)"});
    }

    // A missing, null or empty nodes array gives an empty list rather than an error.
    void absentNodesGiveEmptyList_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no nodes key") << QByteArray(R"({"version":1})");
        QTest::newRow("nodes null") << QByteArray(R"({"nodes":null})");
        QTest::newRow("empty array") << QByteArray(R"({"nodes":[]})");
    }
    void absentNodesGiveEmptyList() {
        QFETCH(QByteArray, text);
        QVERIFY(SubscriptionParser::parseV1Nodes(text, kCredential).isEmpty());
    }

    // Every row must make the whole call throw AppError, so no partial list comes back.
    void raisesOnWrongTypes_data() {
        QTest::addColumn<QByteArray>("text");
        const QByteArray good = R"({"server":"a","server_port":1,"protocol":"vmess"},)";
        QTest::newRow("not json") << QByteArray("{\"nodes\":[");
        QTest::newRow("empty text") << QByteArray();
        QTest::newRow("top level array") << QByteArray("[]");
        QTest::newRow("top level string") << QByteArray("\"nodes\"");
        QTest::newRow("nodes object") << QByteArray(R"({"nodes":{}})");
        QTest::newRow("port as string") << oneNode(R"("server":"a","server_port":"443","protocol":"vless")");
        QTest::newRow("port as bool") << oneNode(R"("server":"a","server_port":true,"protocol":"vless")");
        // Types are checked before a node is judged usable: this node has no protocol, yet its
        // numeric name_en still throws.
        QTest::newRow("numeric english name") << oneNode(R"("name_en":5,"server":"a","server_port":1)");
        QTest::newRow("numeric server") << oneNode(R"("server":1,"server_port":1,"protocol":"vless")");
        QTest::newRow("numeric protocol") << oneNode(R"("server":"a","server_port":1,"protocol":1)");
        // Even a node that would be skipped for its empty server throws for a wrongly typed
        // region.
        QTest::newRow("wrong type in skipped node") << oneNode(R"("region":[],"server":"","server_port":1)");
        QTest::newRow("transport string")
            << oneNode(R"("server":"a","server_port":1,"protocol":"vmess","transport":"ws")");
        QTest::newRow("tls array") << oneNode(R"("server":"a","server_port":1,"protocol":"vless","tls":[])");
        QTest::newRow("sni number") << oneNode(
            R"("server":"a","server_port":1,"protocol":"vless","tls":{"sni":1}})");
        QTest::newRow("reality string")
            << oneNode(R"("server":"a","server_port":1,"protocol":"vless","tls":{"reality":"x"}})");
        QTest::newRow("short id number") << oneNode(
            R"("server":"a","server_port":1,"protocol":"vless","tls":{"reality":{"short_id":1}}})");
        QTest::newRow("path number") << oneNode(
            R"("server":"a","server_port":1,"protocol":"vmess","transport":{"type":"ws","path":1}})");
        QTest::newRow("headers array") << oneNode(
            R"("server":"a","server_port":1,"protocol":"vmess","transport":{"type":"ws","headers":[]}})");
        // alter_id must be a number; 4.0 is accepted but text is not.
        QTest::newRow("alter id string")
            << oneNode(R"("server":"a","server_port":1,"protocol":"vmess","alter_id":"0")");
        QTest::newRow("flow number") << oneNode(
            R"("server":"a","server_port":1,"protocol":"vless","flow":0)");
        QTest::newRow("method number")
            << oneNode(R"("server":"a","server_port":1,"protocol":"shadowsocks","method":0)");
        // The two valid nodes before the bad one are not returned: the error discards them.
        QTest::newRow("error after good nodes")
            << R"({"nodes":[)" + good + good + R"({"server":"a","server_port":"1","protocol":"vmess"}]})";
        // Invalid UTF-8 inside a name throws like any other malformed input.
        QTest::newRow("invalid utf-8") << QByteArray("{\"nodes\":[{\"name_zh\":\"\xff\xfe\"}]}");
    }
    void raisesOnWrongTypes() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(AppError, SubscriptionParser::parseV1Nodes(text, kCredential));
    }
};

QTEST_GUILESS_MAIN(SubscriptionParserTest)
#include "test_subscription_parser.moc"
