/*
 * Checks the builder of the tunnel core's JSON documents in three ways: whole texts against
 * indented fixture files, the text builders against the dump of their JSON counterparts, and
 * single sections such as DNS rules, route rules and outbounds read rule by rule. Documents come
 * from build/buildJson for one node, buildSelector/buildSelectorJson for a list of nodes with a
 * chosen default, and buildOutboundTest/buildOutboundTestJson. The builder also reads global
 * inputs, namely the API base URL and the deliverable settings. Tests that change these put them
 * back before any comparison can end the slot early. The helpers in the anonymous namespace turn
 * JSON into strings that read well when a comparison fails.
 */
#include <QFile>
#include <QtTest>
#include <climits>

#include "account/app_config.h"
#include "console_capture.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "sample_server_nodes.h"
#include "tunnel/singbox_config_builder.h"

// Registered so that whole nodes can be a data-table column.
Q_DECLARE_METATYPE(ServerNode)

using Json = nlohmann::ordered_json;

namespace {

// Passed as the rule-set directory to every builder call, so the documents and the fixture texts
// are built from the same fixed input.
const QString kRuleSetDir = "/Users/demo/Library/Application Support/Tunvexa";
// The API base URL the tests treat as normal; directListsFollowTheKindOfEachHost sets it back to
// this value after each row, and its host is expected among the direct domains.
const QString kApiOrigin = "https://account.tunvexa.example";

// The expected files are indented for reading; the builder writes compact text with the same key order.
QString expectedDocument(const QString& name) {
    // The fixture path comes from the source tree through a compile definition, so the test does
    // not depend on the working directory. A missing file stops the whole run with qFatal instead
    // of failing one row.
    QFile file(QStringLiteral(TUNVEXA_SOURCE_DIR "/tests/fixtures/config/") + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    // Parsing and dumping again removes the indentation, and ordered_json keeps the fixture's key
    // order, so the result can be compared character for character with the builder's text.
    return QString::fromStdString(Json::parse(file.readAll().toStdString()).dump());
}

// The node is taken by value, so the caller's sample is left unchanged and only the copy gets the
// new host.
ServerNode withHost(ServerNode node, const QString& host) {
    node.host = host;
    return node;
}

QList<ServerNode> nodesAt(const QStringList& hosts) {
    QList<ServerNode> nodes;
    // Every node is the same trojan sample with only the host changed, so any difference between
    // rows comes from the kind of host alone.
    for (const auto& host : hosts) nodes << withHost(sample_nodes::trojan(), host);
    return nodes;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The list of the one rule in `rules` that matches on `key`, joined for reading; "absent" when no rule does.
QString ruleList(const Json& rules, const char* key) {
    QStringList found;
    int matching = 0;
    for (const auto& rule : rules) {
        if (!rule.contains(key)) continue;
        ++matching;
        for (const auto& item : rule[key]) found << qs(item.get<std::string>());
    }
    // A second matching rule gives "two rules" instead of merging the lists, so a duplicated rule
    // fails visibly. For example, a single rule {"domain":["a","b"]} gives "a b".
    if (matching > 1) return "two rules";
    return matching == 0 ? "absent" : found.join(" ");
}

QString listOrAbsent(const QStringList& list) {
    // An empty expected list becomes "absent", the same text ruleList gives when the builder
    // writes no such rule. An empty list therefore means the rule must be missing, not present
    // with no items.
    return list.isEmpty() ? "absent" : list.join(" ");
}

using sample_nodes::changed;

// Which server of the document's DNS section answers a query, by the tunnel core's first-match rule
// order: a rule matches when every condition it names holds; no match falls to "final". `domestic`
// stands for the geosite-cn rule set.
QString dnsServerFor(const Json& dns, const QString& name, const QString& type, const QString& mode,
                     bool domestic) {
    // Exact, case-sensitive comparison of each list item with the value.
    const auto listHas = [](const Json& list, const QString& value) {
        for (const auto& item : list)
            if (qs(item.get<std::string>()) == value) return true;
        return false;
    };
    // Rules are tried in document order and the first full match wins, so a rule that also matches
    // placed earlier would hide a later one.
    for (const auto& rule : dns["rules"]) {
        bool matches = true;
        // Each condition other than "server" is ANDed in, so a rule whose only key is "server"
        // would match every query.
        for (const auto& [key, value] : rule.items()) {
            if (key == "server") continue;
            if (key == "domain")
                matches &= listHas(value, name);
            else if (key == "domain_suffix") {
                bool any = false;
                // This is a plain text suffix test: with a suffix "lan", "printer.lan" matches,
                // and so would any name ending in those letters.
                for (const auto& suffix : value) any |= name.endsWith(qs(suffix.get<std::string>()));
                matches &= any;
            } else if (key == "query_type")
                matches &= listHas(value, type);
            else if (key == "clash_mode")
                matches &= qs(value.get<std::string>()).compare(mode, Qt::CaseInsensitive) == 0;
            else if (key == "rule_set")
                matches &= domestic && listHas(value, "geosite-cn");
            else
                return "unknown condition " + qs(key);
        }
        if (matches) return qs(rule["server"].get<std::string>());
    }
    // When no rule matches, the answer is the section's "final" server, which the document must
    // contain.
    return qs(dns["final"].get<std::string>());
}

// The smallest usable node: protocol, host and port, plus a uuid only for the three protocols that
// read one. Every other field keeps its default, so the outbound tests see how missing values come
// out.
ServerNode bare(ProxyProtocol protocol) {
    ServerNode node;
    node.protocol = protocol;
    node.host = "edge.tunvexa.example";
    node.port = 443;
    if (protocol == ProxyProtocol::vlessReality || protocol == ProxyProtocol::vmessTcp ||
        protocol == ProxyProtocol::vmessWs)
        node.uuid = "U";
    return node;
}

}  // namespace

class SingboxConfigBuilderTest : public QObject {
    Q_OBJECT

private slots:
    // Called once before any slot runs; resolverSettingsBecomeResolverAddresses calls it again
    // after changing the settings.
    void initTestCase() { sample_nodes::pinDocumentInputs(); }

    void singleNodeDocumentIsTheExpectedText_data() {
        QTest::addColumn<ServerNode>("node");
        QTest::addColumn<QString>("expectedFile");
        QTest::newRow("vless reality") << sample_nodes::vlessReality() << "single-vless.json";
        QTest::newRow("vmess ws") << sample_nodes::vmessWs() << "single-vmess-ws.json";
        QTest::newRow("vmess tcp") << sample_nodes::vmessTcp() << "single-vmess-tcp.json";
        QTest::newRow("shadowsocks") << sample_nodes::shadowsocks() << "single-shadowsocks.json";
        QTest::newRow("trojan") << sample_nodes::trojan() << "single-trojan.json";
    }
    void singleNodeDocumentIsTheExpectedText() {
        QFETCH(ServerNode, node);
        QFETCH(QString, expectedFile);
        // The second argument is the smart-mode flag, as dnsServerByModeAndQueryType shows by
        // passing mode == "smart".
        QCOMPARE(SingboxConfigBuilder::build(node, true, kRuleSetDir), expectedDocument(expectedFile));
    }

    void selectorDocumentIsTheExpectedText() {
        // The fifth node is the vmess tcp sample moved onto the vless node's host, so two
        // outbounds share one server. Node 2 is the default and the mode is global.
        const QList<ServerNode> nodes{sample_nodes::vlessReality(), sample_nodes::vmessWs(),
                                      sample_nodes::shadowsocks(), sample_nodes::trojan(),
                                      withHost(sample_nodes::vmessTcp(), sample_nodes::vlessReality().host)};
        QCOMPARE(SingboxConfigBuilder::buildSelector(nodes, 2, false, kRuleSetDir),
                 expectedDocument("selector-mixed.json"));
    }

    // The text is written by the builder's own compact writer; it must be exactly the JSON form's dump,
    // including every character that needs escaping.
    void textIsTheCompactFormOfTheJson_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "s3cret-pass";
        QTest::newRow("quote and backslash") << "a\"b\\c\\\"";
        QTest::newRow("named controls") << "\b\f\n\r\t";
        // QChar(0) is appended separately because a NUL inside the char literal would end the
        // string there.
        QTest::newRow("other controls") << QString("\x01\x1f") + QChar(0) + "\x7f";
        // The last character lies outside the basic plane, so QString holds it as a surrogate
        // pair.
        QTest::newRow("non-ascii") << QString::fromUtf8("p\u00e4ss \u4e2d\u6587 \U0001F600");
        // A high surrogate with no partner has no valid UTF-8 form; the test only requires both
        // writers to treat it alike.
        QTest::newRow("lone surrogate") << QString(QChar(0xd800));
    }
    void textIsTheCompactFormOfTheJson() {
        QFETCH(QString, text);
        auto single = sample_nodes::trojan();
        // The same text goes into two different string fields of the outbound.
        single.password = text;
        single.sni = text;
        QCOMPARE(SingboxConfigBuilder::build(single, false, kRuleSetDir),
                 QString::fromStdString(SingboxConfigBuilder::buildJson(single, false, kRuleSetDir).dump()));

        auto nodes = sample_nodes::allProtocols();
        // The text also goes into a host and into both the name and the value of a websocket
        // header.
        nodes[0].host = text;
        nodes[2].wsHeaders = HeaderList{{text, text}};
        // A node the core would refuse: left out of both forms alike, its index unused.
        nodes.insert(1, withHost(sample_nodes::trojan(), QString()));
        // Appending the text to the rule-set directory also covers escaping inside paths built
        // from it.
        QCOMPARE(SingboxConfigBuilder::buildSelector(nodes, 2, true, kRuleSetDir + text),
                 QString::fromStdString(
                     SingboxConfigBuilder::buildSelectorJson(nodes, 2, true, kRuleSetDir + text).dump()));
    }

    // Which servers bypass the tunnel, and whether by address or by name, in the DNS rules and the
    // route rules alike.
    void directListsFollowTheKindOfEachHost_data() {
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QString>("apiOrigin");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("domains");
        // The host of kApiOrigin, expected as a direct domain whenever the origin is kApiOrigin.
        const QString api = "account.tunvexa.example";
        QTest::newRow("server and api are names") << QStringList{"hk1.tunvexa.example"} << kApiOrigin
                                                  << QStringList{} << QStringList{"hk1.tunvexa.example", api};
        // Both the server and the API host are addresses, so the domain list is empty and no DNS
        // domain rule may appear.
        QTest::newRow("server and api are addresses")
            << QStringList{"203.0.113.10"} << "https://198.51.100.1:8443"
            << QStringList{"203.0.113.10", "198.51.100.1"} << QStringList{};
        QTest::newRow("server is the api host")
            << QStringList{api} << kApiOrigin << QStringList{} << QStringList{api};
        QTest::newRow("server is the api address") << QStringList{"198.51.100.1"} << "http://198.51.100.1"
                                                   << QStringList{"198.51.100.1"} << QStringList{};
        // The same address three times appears once in the direct list, though the selector still
        // holds three nodes.
        QTest::newRow("three servers share one address")
            << QStringList{"203.0.113.10", "203.0.113.10", "203.0.113.10"} << kApiOrigin
            << QStringList{"203.0.113.10"} << QStringList{api};
        // Repeats are dropped, each host keeps the place of its first appearance, names and
        // addresses go to separate lists, and the API host comes after the servers.
        QTest::newRow("repeats keep first order")
            << QStringList{"b.tunvexa.example", "203.0.113.11",      "a.tunvexa.example",
                           "203.0.113.10",      "b.tunvexa.example", "203.0.113.11"}
            << kApiOrigin << QStringList{"203.0.113.11", "203.0.113.10"}
            << QStringList{"b.tunvexa.example", "a.tunvexa.example", api};
        // An API host equal to a server's host is not listed a second time.
        QTest::newRow("api host repeats a server") << QStringList{api, "203.0.113.10"} << kApiOrigin
                                                   << QStringList{"203.0.113.10"} << QStringList{api};
        QTest::newRow("bare ipv6 is an address")
            << QStringList{"2001:db8::1"} << kApiOrigin << QStringList{"2001:db8::1"} << QStringList{api};
        // With brackets the text is not a bare address, so it is treated as a name.
        QTest::newRow("bracketed ipv6 is a name") << QStringList{"[2001:db8::1]"} << kApiOrigin
                                                  << QStringList{} << QStringList{"[2001:db8::1]", api};
        // The brackets of an IPv6 URL host are removed, and the API address goes to the address
        // list.
        QTest::newRow("api on ipv6") << QStringList{"hk1.tunvexa.example"} << "https://[2001:db8::2]:8443"
                                     << QStringList{"2001:db8::2"} << QStringList{"hk1.tunvexa.example"};
        // The URL host comes out lowercase, and its port and path are dropped, so this matches the
        // plain API host.
        QTest::newRow("api port and path are not part of the host")
            << QStringList{"203.0.113.10"} << "https://Account.Tunvexa.example:8443/base/"
            << QStringList{"203.0.113.10"} << QStringList{api};
        // Texts that only look like addresses would make the tunnel core refuse the "ip_cidr" rule.
        QTest::newRow("hexadecimal word is a name")
            << QStringList{"cafe"} << kApiOrigin << QStringList{} << QStringList{"cafe", api};
        // Each of these is rejected as an address: only three parts, an octet of 256, and a
        // leading zero.
        QTest::newRow("dotted digits that are no address")
            << QStringList{"1.2.3", "1.2.3.256", "01.2.3.4"} << kApiOrigin << QStringList{}
            << QStringList{"1.2.3", "1.2.3.256", "01.2.3.4", api};
        QTest::newRow("colons that are no address")
            << QStringList{"1::2::3"} << kApiOrigin << QStringList{} << QStringList{"1::2::3", api};
        // An origin with no host adds nothing; only the server name remains.
        QTest::newRow("api origin without a host") << QStringList{"hk1.tunvexa.example"} << "not a url"
                                                   << QStringList{} << QStringList{"hk1.tunvexa.example"};
    }
    void directListsFollowTheKindOfEachHost() {
        QFETCH(QStringList, hosts);
        QFETCH(QString, apiOrigin);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, domains);
        // The builder reads the API URL from global configuration, so it must be set before
        // building. It is reset right after building, before any QCOMPARE, because a failing
        // comparison returns from the slot.
        AppConfig::setApiBaseUrl(apiOrigin);

        QList<Json> documents{SingboxConfigBuilder::buildSelectorJson(nodesAt(hosts), 0, true, kRuleSetDir)};
        // The single-node document is only checked when there is exactly one host to give it.
        if (hosts.size() == 1)
            documents << SingboxConfigBuilder::buildJson(nodesAt(hosts)[0], true, kRuleSetDir);
        AppConfig::setApiBaseUrl(kApiOrigin);

        for (const auto& document : documents) {
            const auto& dnsRules = document["dns"]["rules"];
            const auto& routeRules = document["route"]["rules"];
            QCOMPARE(ruleList(dnsRules, "domain"), listOrAbsent(domains));
            QCOMPARE(ruleList(routeRules, "ip_cidr"), listOrAbsent(addresses));
            QCOMPARE(ruleList(routeRules, "domain"), listOrAbsent(domains));
            // Addresses never appear in the DNS rules as ip_cidr; only names are matched there.
            QCOMPARE(ruleList(dnsRules, "ip_cidr"), "absent");
            // The direct rules sit where their fixed neighbours leave room for them.
            QCOMPARE(qs(dnsRules.front().begin().key()), domains.isEmpty() ? "domain_suffix" : "domain");
            // Route rules 0 and 1 are fixed; rule 1 holds the blocked port. The first direct rule
            // sits at index 2, addresses before names, and when both lists are empty the
            // ip_is_private rule moves up into that place.
            QCOMPARE(qs(routeRules[2].begin().key()),
                     !addresses.isEmpty() ? "ip_cidr" : (!domains.isEmpty() ? "domain" : "ip_is_private"));
        }
        // The selector still names every node, however many share a server.
        QCOMPARE(documents[0]["outbounds"][0]["outbounds"].size(), size_t(hosts.size()));
    }

    void selectorDefaultIsClampedIntoTheList_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selectedIndex");
        QTest::addColumn<QString>("expected");
        // An index past the end is clamped to the last node: 7 with three nodes gives node-2.
        QTest::newRow("past the end") << 3 << 7 << "node-2";
        // Any negative index falls to the first node.
        QTest::newRow("negative") << 3 << -1 << "node-0";
        QTest::newRow("inside") << 3 << 1 << "node-1";
        QTest::newRow("last") << 3 << 2 << "node-2";
        QTest::newRow("one node") << 1 << 5 << "node-0";
        // INT_MAX with twelve nodes gives node-11, so clamping must not overflow.
        QTest::newRow("largest int") << 12 << INT_MAX << "node-11";
        QTest::newRow("smallest int") << 12 << INT_MIN << "node-0";
    }
    void selectorDefaultIsClampedIntoTheList() {
        QFETCH(int, count);
        QFETCH(int, selectedIndex);
        QFETCH(QString, expected);
        QStringList hosts;
        for (int i = 0; i < count; ++i) hosts << QString("n%1.tunvexa.example").arg(i);
        const auto document =
            SingboxConfigBuilder::buildSelectorJson(nodesAt(hosts), selectedIndex, true, kRuleSetDir);
        const auto& outbounds = document["outbounds"];
        QCOMPARE(qs(outbounds[0]["default"]), expected);
        // Outbound 0 is the selector, outbounds 1 to count are the nodes, and three more follow
        // that this test does not inspect, giving count + 4.
        QCOMPARE(outbounds.size(), size_t(count + 4));
        for (int i = 0; i < count; ++i) {
            // The selector lists the tags in node order, and outbound i + 1 carries node i's tag
            // and host.
            QCOMPARE(qs(outbounds[0]["outbounds"][i]), SingboxConfigBuilder::nodeTag(i));
            QCOMPARE(qs(outbounds[i + 1]["tag"]), SingboxConfigBuilder::nodeTag(i));
            QCOMPARE(qs(outbounds[i + 1]["server"]), hosts[i]);
        }
    }

    // Address queries get fake addresses (the proxy resolves at the far end); every other query type of a
    // foreign name goes to the remote resolver through the proxy, never in the clear to the domestic one,
    // and never to the fake-IP server, which cannot answer it.
    void dnsServerByModeAndQueryType_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("domestic");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("server");
        const QString foreign = "www.example.org";
        const QString domestic = "www.example.cn";
        const QString server = sample_nodes::trojan().host;
        // Each string literal is converted to QString, so the same table is produced for both
        // modes.
        for (const QString mode : {"smart", "global"}) {
            const bool smart = mode == "smart";
            for (const QString type : {"A", "AAAA"}) {
                // Address queries for a foreign name get the fake-IP server in both modes.
                QTest::addRow("%s foreign %s", qPrintable(mode), qPrintable(type))
                    << mode << foreign << false << type << "fakeip-dns";
                // A domestic address query goes to the local resolver in smart mode but still gets
                // a fake address in global mode.
                QTest::addRow("%s domestic %s", qPrintable(mode), qPrintable(type))
                    << mode << domestic << true << type << (smart ? "local-dns" : "fakeip-dns");
            }
            for (const QString type : {"HTTPS", "TXT", "MX", "SRV"}) {
                QTest::addRow("%s foreign %s", qPrintable(mode), qPrintable(type))
                    << mode << foreign << false << type << "remote-dns";
                QTest::addRow("%s domestic %s", qPrintable(mode), qPrintable(type))
                    << mode << domestic << true << type << (smart ? "local-dns" : "remote-dns");
            }
            // The server's own name goes to the local resolver in both modes, even for an A query
            // that would otherwise get a fake address.
            QTest::addRow("%s server name", qPrintable(mode)) << mode << server << false << "A"
                                                              << "local-dns";
            QTest::addRow("%s API host", qPrintable(mode))
                << mode << "account.tunvexa.example" << false << "HTTPS"
                << "local-dns";
            // domestic is false here, so this name must reach local-dns through a name rule, not
            // through the rule set.
            QTest::addRow("%s local network name", qPrintable(mode))
                << mode << "printer.lan" << false << "TXT"
                << "local-dns";
        }
    }
    void dnsServerByModeAndQueryType() {
        QFETCH(QString, mode);
        QFETCH(QString, name);
        QFETCH(bool, domestic);
        QFETCH(QString, type);
        QFETCH(QString, server);
        const auto document =
            SingboxConfigBuilder::buildJson(sample_nodes::trojan(), mode == "smart", kRuleSetDir);
        QCOMPARE(dnsServerFor(document["dns"], name, type, mode, domestic), server);
        // The remote resolver is only ever reached through the proxy.
        QCOMPARE(qs(document["dns"]["servers"][0]["detour"].get<std::string>()), "proxy");
    }

    void selectorLeavesOutNodesTheCoreWouldRefuse() {
        // changed() applies the lambda to a copy of the sample. A missing method makes the node
        // refused, and nameEn is the name the messages show.
        auto broken = changed(sample_nodes::shadowsocks(), [](ServerNode& n) {
            n.method.reset();
            n.password = "0b6e3c1e-7f1d-4d0a-9a51-3c2f5f2f1a10";
            n.nameEn = "Broken";
        });
        const QList<ServerNode> nodes{sample_nodes::vlessReality(), broken, sample_nodes::trojan()};
        // Collects console output while it lives; startingWith keeps only the lines with the given
        // prefix, so exactly one "[Config]" line is expected.
        ConsoleCapture console;
        const auto document = SingboxConfigBuilder::buildSelectorJson(nodes, 2, true, kRuleSetDir);
        const auto& outbounds = document["outbounds"];
        // Tags keep the list index, so switching to node-2 still finds the third node.
        QCOMPARE(qs(outbounds[0]["outbounds"].dump()), R"(["node-0","node-2"])");
        QCOMPARE(qs(outbounds[0]["default"].get<std::string>()), "node-2");
        QCOMPARE(qs(outbounds[1]["tag"].get<std::string>()), "node-0");
        QCOMPARE(qs(outbounds[2]["tag"].get<std::string>()), "node-2");
        // The refused node's host appears nowhere in the document, so none of its outbound was
        // written.
        QVERIFY(!qs(document.dump()).contains(broken.host));
        QCOMPARE(console.startingWith("[Config] "),
                 QStringList{"[Config] Server Broken left out: no method"});

        // When the chosen node itself is refused, the builder throws AppError instead of falling
        // back to another node.
        try {
            SingboxConfigBuilder::buildSelector(nodes, 1, true, kRuleSetDir);
            QFAIL("the chosen server cannot be left out");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), "Server Broken cannot be used: no method");
        }
    }

    // The document of a core run as the user: the servers' outbounds as the tunnel writes them, tagged by
    // node id, and a controller; nothing that listens elsewhere or touches a file. A node the core would
    // refuse is left out.
    void outboundTestDocumentHoldsOutboundsAndAControllerAlone() {
        // An unknown method is refused just like a missing one, so this node is left out.
        auto broken = changed(sample_nodes::shadowsocks(), [](ServerNode& n) { n.method = "rot13"; });
        QList<ServerNode> nodes{sample_nodes::vlessReality(), broken, sample_nodes::trojan()};
        // Ids 10 to 12 differ from the list indexes, so the expected tags node-10 and node-12 show
        // that this document tags by id.
        for (int i = 0; i < nodes.size(); ++i) nodes[i].id = 10 + i;
        const Json document = SingboxConfigBuilder::buildOutboundTestJson(nodes);
        QStringList keys;
        for (const auto& [key, value] : document.items()) keys << qs(key);
        // The exact key list, in order, shows there are no inbounds, route, DNS or other sections.
        QCOMPARE(keys, (QStringList{"log", "outbounds", "experimental"}));
        QCOMPARE(qs(document["log"].dump()), R"({"level":"error"})");
        QCOMPARE(qs(document["experimental"].dump()),
                 R"({"clash_api":{"external_controller":"127.0.0.1:0"}})");
        const Json tunnel = SingboxConfigBuilder::buildSelectorJson(nodes, 0, true, kRuleSetDir);
        // Since the refused node is left out, the tunnel selector's outbounds 1 and 2 are nodes 0
        // and 2. Only their tags differ from the expected ones.
        Json expected = Json::array({tunnel["outbounds"][1], tunnel["outbounds"][2]});
        expected[0]["tag"] = "node-10";
        expected[1]["tag"] = "node-12";
        QCOMPARE(qs(document["outbounds"].dump()), qs(expected.dump()));
        // The text form must equal the dump of the JSON form.
        QCOMPARE(SingboxConfigBuilder::buildOutboundTest(nodes), qs(document.dump()));
    }

    void nodeTagIsTheDecimalIndex() {
        QCOMPARE(SingboxConfigBuilder::nodeTag(0), "node-0");
        QCOMPARE(SingboxConfigBuilder::nodeTag(1024), "node-1024");
    }

    void emptyNodeListIsRefused() {
        // An empty list is refused whatever the index.
        QVERIFY_THROWS_EXCEPTION(AppError, SingboxConfigBuilder::buildSelector({}, 0, true, kRuleSetDir));
    }

    void modesDifferOnlyInDefaultMode_data() {
        QTest::addColumn<bool>("selectorForm");
        QTest::newRow("single node") << false;
        QTest::newRow("selector") << true;
    }
    void modesDifferOnlyInDefaultMode() {
        QFETCH(bool, selectorForm);
        const auto nodes = sample_nodes::allProtocols();
        auto document = [&](bool smart) {
            // Both forms use the same node list: the selector defaults to node 3, and the single
            // form uses node 2.
            return selectorForm ? SingboxConfigBuilder::buildSelectorJson(nodes, 3, smart, kRuleSetDir)
                                : SingboxConfigBuilder::buildJson(nodes[2], smart, kRuleSetDir);
        };
        const Json smart = document(true);
        Json global = document(false);
        QCOMPARE(qs(smart["experimental"]["clash_api"]["default_mode"]), "smart");
        QCOMPARE(qs(global["experimental"]["clash_api"]["default_mode"]), "global");
        // After the one mode value is made equal, the whole documents must match, which shows that
        // nothing else depends on the mode.
        global["experimental"]["clash_api"]["default_mode"] = "smart";
        QCOMPARE(qs(global.dump()), qs(smart.dump()));
    }

    void blockedPortIsAListOfOneInteger() {
        const auto text = SingboxConfigBuilder::build(sample_nodes::trojan(), true, kRuleSetDir);
        // The exact compact text is searched for, so key order and the list form are checked
        // together.
        QVERIFY(text.contains(R"({"port":[853],"outbound":"block"})"));
        const auto port = Json::parse(text.toStdString())["route"]["rules"][1]["port"];
        // The port must be an array holding one integer, not a bare number or a string.
        QVERIFY(port.is_array() && port.size() == 1 && port[0].is_number_integer());
    }

    void resolverSettingsBecomeResolverAddresses_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remoteAddress");
        QTest::addColumn<QString>("localAddress");
        QTest::newRow("bare addresses") << "8.8.8.8"
                                        << "119.29.29.29"
                                        << "https://8.8.8.8/dns-query"
                                        << "udp://119.29.29.29";
        // Addresses that already carry a scheme pass through unchanged.
        QTest::newRow("full addresses") << "https://1.1.1.1/dns-query"
                                        << "udp://223.5.5.5:53"
                                        << "https://1.1.1.1/dns-query"
                                        << "udp://223.5.5.5:53";
    }
    void resolverSettingsBecomeResolverAddresses() {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QFETCH(QString, remoteAddress);
        QFETCH(QString, localAddress);
        auto settings = DeliverableSettings::current();
        settings.remoteResolver = remote;
        settings.localResolver = local;
        // replace changes the global settings that the next build reads.
        DeliverableSettings::replace(settings);
        const auto servers =
            SingboxConfigBuilder::buildJson(sample_nodes::trojan(), true, kRuleSetDir)["dns"]["servers"];
        // The settings are restored before any QCOMPARE, since a failing comparison returns from
        // the slot; servers is already a copy taken from the built document.
        sample_nodes::pinDocumentInputs();
        QCOMPARE(qs(servers[0]["address"]), remoteAddress);
        QCOMPARE(qs(servers[1]["address"]), localAddress);
    }

    // Whole outbound objects, so that absent keys, defaults and the order of what remains show together.
    void outboundOfMissingAndEmptyValues_data() {
        QTest::addColumn<ServerNode>("node");
        QTest::addColumn<QString>("expected");
        using P = ProxyProtocol;
        // The common start of each vless and vmess outbound. Whole texts are compared, so key
        // order matters as much as the values.
        const QString vlessHead =
            R"({"type":"vless","tag":"proxy","server":"edge.tunvexa.example","server_port":443,)";
        const QString vmessHead =
            R"({"type":"vmess","tag":"proxy","server":"edge.tunvexa.example","server_port":443,)";
        const QString utls = R"("utls":{"enabled":true,"fingerprint":"chrome"})";

        // With nothing optional set, vless has no flow, no server_name and no reality block, while
        // packet_encoding and the uTLS fingerprint are always written.
        QTest::newRow("vless without options")
            << bare(P::vlessReality)
            << vlessHead + R"("uuid":"U","packet_encoding":"xudp","tls":{"enabled":true,)" + utls + "}}";
        // Empty strings come out the same as unset fields.
        QTest::newRow("vless with empty options") << changed(bare(P::vlessReality), [](ServerNode& n) {
            n.flow = n.sni = n.publicKey = n.shortId = "";
        }) << vlessHead + R"("uuid":"U","packet_encoding":"xudp","tls":{"enabled":true,)" + utls + "}}";
        // A public key alone turns on reality, with short_id written as "".
        QTest::newRow("vless key without short id")
            << changed(bare(P::vlessReality), [](ServerNode& n) { n.publicKey = "K"; })
            << vlessHead + R"("uuid":"U","packet_encoding":"xudp","tls":{"enabled":true,)" + utls +
                   R"(,"reality":{"enabled":true,"public_key":"K","short_id":""}}})";
        QTest::newRow("vless key with empty short id")
            << changed(bare(P::vlessReality),
                       [](ServerNode& n) {
                           n.publicKey = "K";
                           n.shortId = "";
                       })
            << vlessHead + R"("uuid":"U","packet_encoding":"xudp","tls":{"enabled":true,)" + utls +
                   R"(,"reality":{"enabled":true,"public_key":"K","short_id":""}}})";
        QTest::newRow("vless flow and name")
            << changed(bare(P::vlessReality),
                       [](ServerNode& n) {
                           n.flow = "F";
                           n.sni = "S";
                       })
            << vlessHead +
                   R"("uuid":"U","packet_encoding":"xudp","flow":"F","tls":{"enabled":true,"server_name":"S",)" +
                   utls + "}}";
        // A missing uuid is written as null instead of the key being left out.
        QTest::newRow("vless without uuid")
            << changed(bare(P::vlessReality), [](ServerNode& n) { n.uuid.reset(); })
            << vlessHead + R"("uuid":null,"packet_encoding":"xudp","tls":{"enabled":true,)" + utls + "}}";

        // A websocket node with no options gets the path "/" and a Host header equal to the server
        // host, and no tls block.
        QTest::newRow("vmess ws without options")
            << bare(P::vmessWs)
            << vmessHead +
                   R"("uuid":"U","security":"auto","alter_id":0,"transport":{"type":"ws","path":"/","headers":{"Host":"edge.tunvexa.example"}}})";
        // An empty name still replaces the host in the Host header, giving "", but adds no tls
        // block.
        QTest::newRow("vmess ws with empty name")
            << changed(bare(P::vmessWs), [](ServerNode& n) { n.sni = ""; })
            << vmessHead +
                   R"("uuid":"U","security":"auto","alter_id":0,"transport":{"type":"ws","path":"/","headers":{"Host":""}}})";
        // A name sets both the Host header and tls server_name; alterId is written as given.
        QTest::newRow("vmess ws with name")
            << changed(bare(P::vmessWs),
                       [](ServerNode& n) {
                           n.sni = "S";
                           n.alterId = 2;
                       })
            << vmessHead +
                   R"("uuid":"U","security":"auto","alter_id":2,"transport":{"type":"ws","path":"/","headers":{"Host":"S"}},"tls":{"enabled":true,"server_name":"S"}})";
        QTest::newRow("vmess ws with empty path")
            << changed(bare(P::vmessWs), [](ServerNode& n) { n.wsPath = ""; })
            << vmessHead +
                   R"("uuid":"U","security":"auto","alter_id":0,"transport":{"type":"ws","path":"","headers":{"Host":"edge.tunvexa.example"}}})";
        // Explicit headers replace the whole header object, so the name no longer appears as Host.
        QTest::newRow("vmess ws headers win over the name")
            << changed(bare(P::vmessWs),
                       [](ServerNode& n) {
                           n.sni = "S";
                           n.wsHeaders = HeaderList{{"X-A", "1"}};
                       })
            << vmessHead +
                   R"("uuid":"U","security":"auto","alter_id":0,"transport":{"type":"ws","path":"/","headers":{"X-A":"1"}},"tls":{"enabled":true,"server_name":"S"}})";
        // An empty header list gives an empty header object, not the default Host.
        QTest::newRow("vmess ws with no headers")
            << changed(bare(P::vmessWs), [](ServerNode& n) { n.wsHeaders = HeaderList{}; })
            << vmessHead +
                   R"("uuid":"U","security":"auto","alter_id":0,"transport":{"type":"ws","path":"/","headers":{}}})";
        // Plain tcp vmess writes neither transport nor tls, whatever the name and path say.
        QTest::newRow("vmess tcp ignores name and websocket fields")
            << changed(bare(P::vmessTcp),
                       [](ServerNode& n) {
                           n.sni = "S";
                           n.wsPath = "/w";
                       })
            << vmessHead + R"("uuid":"U","security":"auto","alter_id":0})";

        // bare() sets no method, yet the outbound carries 2022-blake3-aes-128-gcm. A method reset
        // to empty is refused in selectorLeavesOutNodesTheCoreWouldRefuse.
        QTest::newRow("shadowsocks without options")
            << bare(P::shadowsocks)
            << R"({"type":"shadowsocks","tag":"proxy","server":"edge.tunvexa.example","server_port":443,"method":"2022-blake3-aes-128-gcm","password":""})";
        // An empty method string is written as "", not replaced by the default.
        QTest::newRow("shadowsocks with empty options") << changed(bare(P::shadowsocks), [](ServerNode& n) {
            n.method = n.password = "";
        }) << R"({"type":"shadowsocks","tag":"proxy","server":"edge.tunvexa.example","server_port":443,"method":"","password":""})";

        // Trojan always has tls enabled, with no server_name when none is set.
        QTest::newRow("trojan without options")
            << bare(P::trojan)
            << R"({"type":"trojan","tag":"proxy","server":"edge.tunvexa.example","server_port":443,"password":"","tls":{"enabled":true}})";
        // An empty name leaves server_name out, the same as an unset one.
        QTest::newRow("trojan with empty name") << changed(bare(P::trojan), [](ServerNode& n) {
            n.sni = n.password = "";
        }) << R"({"type":"trojan","tag":"proxy","server":"edge.tunvexa.example","server_port":443,"password":"","tls":{"enabled":true}})";
    }
    void outboundOfMissingAndEmptyValues() {
        QFETCH(ServerNode, node);
        QFETCH(QString, expected);
        const auto document = SingboxConfigBuilder::buildJson(node, true, kRuleSetDir);
        // In a single-node document, outbound 0 is the server's own outbound, tagged "proxy".
        QCOMPARE(qs(document["outbounds"][0].dump()), expected);
    }
};

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(SingboxConfigBuilderTest)
#include "test_singbox_config_builder.moc"
