/*
 * Checks tunnel core documents from SingboxConfigBuilder against a field list for a given release,
 * using SingboxDocumentChecker, whose report keeps blocking problems apart from deprecated fields.
 * One test builds every single-node and selector document in both modes and expects no problems at
 * the bundled release. Another runs the selector document against older and newer releases to pin
 * which legacy fields each one refuses. The last edits one value of a known-good document through
 * a JSON pointer and expects the checker to name that fault.
 */
#include <QtTest>

#include "sample_server_nodes.h"
#include "singbox_document_checker.h"
#include "tunnel/singbox_config_builder.h"

// Every document the builder can write must be one the bundled tunnel core release starts with: a key
// it does not know, a value of the wrong type or a dangling tag makes it exit at start.

using Json = nlohmann::ordered_json;

namespace {

// Field list the checker reads, built from the source directory macro so the path does not depend
// on the working directory.
const QString kFieldList =
    QStringLiteral(TUNVEXA_SOURCE_DIR "/tests/fixtures/config/singbox-1.10-fields.txt");
// Passed as the rule-set directory to every build call here, so all documents are compared with
// the same paths.
const QString kRuleSetDir = "/Users/demo/Library/Application Support/Tunvexa";
// Release most checks run against; the legacy-field test swaps in other releases.
const QVersionNumber kBundledRelease(1, 10, 7);

// Selector form over every protocol: the largest set of keys the builder writes.
Json everyKeyDocument() {
    // Smart mode is fixed to true here; the pointer rows below address indexes of this exact
    // document, so changing its nodes or mode shifts what they hit.
    return SingboxConfigBuilder::buildSelectorJson(sample_nodes::allProtocols(), 0, true, kRuleSetDir);
}

}  // namespace

class SingboxConfigFieldsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test function, so every document below is built after
    // sample_nodes::pinDocumentInputs has run.
    void initTestCase() { sample_nodes::pinDocumentInputs(); }

    // Twelve rows: for each mode, the selector over all nodes, then each of the five single-node
    // documents.
    void everyDocumentUsesOnlyFieldsTheBundledReleaseReads_data() {
        QTest::addColumn<int>("node");  // index into allProtocols, or -1 for the selector over all of them
        QTest::addColumn<bool>("smart");
        // Labels must follow the order of allProtocols, since row i builds nodes[i]; the loop
        // bound is the label count.
        const char* labels[] = {"vless reality", "vmess tcp", "vmess ws", "shadowsocks", "trojan"};
        for (const bool smart : {true, false}) {
            const char* mode = smart ? "smart" : "global";
            QTest::addRow("selector, %s", mode) << -1 << smart;
            for (int i = 0; i < 5; ++i) QTest::addRow("%s, %s", labels[i], mode) << i << smart;
        }
    }
    void everyDocumentUsesOnlyFieldsTheBundledReleaseReads() {
        QFETCH(int, node);
        QFETCH(bool, smart);
        const auto nodes = sample_nodes::allProtocols();
        // A negative index picks the selector over all nodes; otherwise a single-node document is
        // built for that index.
        const Json document = node < 0 ? SingboxConfigBuilder::buildSelectorJson(nodes, 0, smart, kRuleSetDir)
                                       : SingboxConfigBuilder::buildJson(nodes[node], smart, kRuleSetDir);

        // problems holds what stops the core at start; deprecated lists fields the release still
        // reads but warns about, checked separately below.
        const auto report = SingboxDocumentChecker(kFieldList, kBundledRelease).check(document);
        QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join('\n')));
        // The legacy fields the release already warns about: the tunnel's addresses.
        QCOMPARE(report.deprecated, (QStringList{"inbounds[0].inet4_address", "inbounds[0].inet6_address"}));
    }

    // The legacy fields the document needs are read by 1.10 and refused by later releases unless their
    // opt-in environment variables are set; moving to a newer tunnel core means revisiting them.
    void legacyFieldsTieTheDocumentToItsRelease_data() {
        // refused lists the field paths the release reports as problems; it must be written in
        // sorted order, because the test sorts before comparing.
        QTest::addColumn<QString>("release");
        QTest::addColumn<QStringList>("refused");
        // Releases up to 1.10 read every field; each later row keeps the previous row's list and
        // adds to it.
        QTest::newRow("1.8.0") << "1.8.0" << QStringList{};
        QTest::newRow("1.10.0") << "1.10.0" << QStringList{};
        const QStringList addresses{"inbounds[0].inet4_address", "inbounds[0].inet6_address"};
        QTest::newRow("1.11.0") << "1.11.0" << addresses;
        // From 1.12 two whole outbounds are refused, so they are reported by index alone, without
        // a field name.
        QTest::newRow("1.12.0") << "1.12.0" << addresses + QStringList{"outbounds[7]", "outbounds[8]"};
        QTest::newRow("1.13.0") << "1.13.0"
                                << addresses + QStringList{"inbounds[0].sniff",
                                                           "inbounds[0].sniff_override_destination",
                                                           "outbounds[7]", "outbounds[8]"};
    }
    void legacyFieldsTieTheDocumentToItsRelease() {
        QFETCH(QString, release);
        QFETCH(QStringList, refused);
        // Only the release changes between rows; the document is always the selector form in smart
        // mode.
        const auto report =
            SingboxDocumentChecker(kFieldList, QVersionNumber::fromString(release)).check(everyKeyDocument());
        QStringList places;
        // Keeps the text before the first colon: "inbounds[0].mtu: ..." becomes "inbounds[0].mtu",
        // so only places are compared, not the wording.
        for (const auto& problem : report.problems) places << problem.section(':', 0, 0);
        // Sorting makes the comparison independent of the order the checker reports in.
        places.sort();
        QCOMPARE(places, refused);
    }

    // The check itself must see the faults it exists for, or a passing run proves nothing.
    void checkerFindsFaultsThatStopTheTunnelCore_data() {
        // pointer is a JSON pointer into the selector document, value is JSON text written there,
        // and problem is the start of the message the checker must give.
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        // A pointer to an absent key creates it, so this row adds a key the core does not know.
        QTest::newRow("misspelt key") << "/inbounds/0/inet4_adress"
                                      << R"("172.19.0.1/30")"
                                      << "inbounds[0].inet4_adress: unknown field";
        QTest::newRow("key at the wrong level") << "/outbounds/1/server_name"
                                                << R"("x")"
                                                << "outbounds[1].server_name: unknown field";
        QTest::newRow("number as text") << "/inbounds/0/mtu"
                                        << R"("1400")"
                                        << "inbounds[0].mtu: \"1400\" is not";
        // Only the place is given, so any message about this port matches.
        QTest::newRow("port as text") << "/route/rules/1/port"
                                      << R"(["853"])"
                                      << "route.rules[1].port:";
        QTest::newRow("unknown word") << "/inbounds/0/stack"
                                      << R"("gVisor")"
                                      << "inbounds[0].stack: \"gVisor\" is not one of";
        QTest::newRow("unknown outbound type") << "/outbounds/1/type"
                                               << R"("vles")"
                                               << "outbounds[1]: unknown type \"vles\"";
        // A field read only by later releases counts as a problem at 1.10.
        QTest::newRow("newer field") << "/route/rules/0/action"
                                     << R"("route")"
                                     << "route.rules[0].action: read only since 1.11";
        QTest::newRow("dangling outbound") << "/route/final"
                                           << R"("proxyy")"
                                           << "route.final: \"proxyy\" names no";
        // The selector's default must name one of its own members, not just any outbound.
        QTest::newRow("default outside the selector") << "/outbounds/0/default"
                                                      << R"("direct")"
                                                      << "outbounds[0].default: \"direct\" names no member";
        QTest::newRow("dangling dns server") << "/dns/rules/1/server"
                                             << R"("remote")"
                                             << "dns.rules[1].server: \"remote\" names no DNS server";
        // Renaming the set at route.rule_set[0] leaves route.rules[6], which still names
        // "geoip-cn", pointing at nothing, so the fault is reported at the rule, not at the
        // renamed set.
        QTest::newRow("dangling rule set") << "/route/rule_set/0/tag"
                                           << R"("geoip")"
                                           << "route.rules[6].rule_set: \"geoip-cn\" names no rule set";
        // Gives outbounds[2] a tag another outbound already carries; the later declaration is the
        // one reported.
        QTest::newRow("tag twice") << "/outbounds/2/tag"
                                   << R"("node-0")"
                                   << "outbounds[2]: tag \"node-0\" declared twice";
    }
    void checkerFindsFaultsThatStopTheTunnelCore() {
        QFETCH(QString, pointer);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        Json document = everyKeyDocument();
        // Non-const access through a json_pointer replaces the value there, or creates it when
        // absent.
        document[Json::json_pointer(pointer.toStdString())] = Json::parse(value.toStdString());
        const auto problems = SingboxDocumentChecker(kFieldList, kBundledRelease).check(document).problems;
        // One edit may cause several problems, so only one has to start with the expected text; on
        // failure every problem is printed.
        QVERIFY2(std::any_of(problems.begin(), problems.end(),
                             [&](const QString& p) { return p.startsWith(problem); }),
                 qPrintable(problems.join('\n')));
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(SingboxConfigFieldsTest)
#include "test_singbox_config_fields.moc"
