/*
 * Checks how engine log lines are masked before display. maskHostname rewrites a single host. An
 * EngineLogMasker first collects each outbound's server and port from a JSON document with
 * buildSanitizeMap, then replaces them in log text with sanitizeLog. The mask domain is set once
 * for the whole run in initTestCase, so every expected string here ends in it. Two cases read the
 * masker's sanitizeMap_ directly, to check the order of its entries and that a failed rebuild
 * empties it.
 */
#include <QtTest>

#include "core/deliverable_settings.h"
#include "tunnel/engine/engine_log_masker.h"

namespace {

// Wraps comma-separated outbound objects in the top-level shape buildSanitizeMap reads, so "{}"
// becomes {"outbounds":[{}]}.
QString document(const QString& outbounds) {
    return "{\"outbounds\":[" + outbounds + "]}";
}

}  // namespace

class EngineLogMaskingTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function; all expected outputs below assume this domain replaces a
    // host's last labels.
    void initTestCase() {
        DeliverableSettings settings = DeliverableSettings::current();
        settings.maskDomain = "mask.example";
        DeliverableSettings::replace(settings);
    }

    void masksHostnames_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("masked");
        QTest::newRow("three labels") << "hk1.edge.example"
                                      << "hk1.mask.example";
        QTest::newRow("four labels") << "a.hk1.edge.example"
                                     << "a.hk1.mask.example";
        QTest::newRow("IPv4") << "203.0.113.45"
                              << "203.0.mask.example";
        QTest::newRow("two labels") << "edge.example"
                                    << "mask.example";
        QTest::newRow("one label") << "localhost"
                                   << "mask.example";
        QTest::newRow("IPv6") << "2001:db8::1"
                              << "mask.example";
    }
    void masksHostnames() {
        QFETCH(QString, host);
        QFETCH(QString, masked);
        QCOMPARE(EngineLogMasker::maskHostname(host), masked);
    }

    // Expected lines show that a port of three or more digits keeps only its last two (443 becomes
    // 43, 8388 becomes 88), while 80 stays as it is. The bare host entry still masks a host whose
    // outbound has no port, leaving :443 as written.
    void masksLogLines_data() {
        QTest::addColumn<QString>("outbounds");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("masked");
        const QString hk = R"({"type":"vless","tag":"node-0","server":"hk1.edge.example","server_port":443})";
        QTest::newRow("host and port, then bare host") << hk << "to hk1.edge.example:443 via hk1.edge.example"
                                                       << "to hk1.mask.example:43 via hk1.mask.example";
        QTest::newRow("every occurrence") << hk << "hk1.edge.example:443 hk1.edge.example:443"
                                          << "hk1.mask.example:43 hk1.mask.example:43";
        QTest::newRow("IPv4 with four-digit port")
            << R"({"type":"shadowsocks","server":"203.0.113.45","server_port":8388})"
            << "dial 203.0.113.45:8388"
            << "dial 203.0.mask.example:88";
        QTest::newRow("two-digit port kept") << R"({"type":"trojan","server":"jp.example","server_port":80})"
                                             << "jp.example:80 up"
                                             << "mask.example:80 up";
        QTest::newRow("IPv6 server") << R"({"type":"trojan","server":"2001:db8::1","server_port":443})"
                                     << "[2001:db8::1]:443 and 2001:db8::1:443"
                                     << "[mask.example]:443 and mask.example:43";
        QTest::newRow("port written as text") << R"({"type":"trojan","server":"a.b.c","server_port":"8443"})"
                                              << "a.b.c:8443"
                                              << "a.mask.example:43";
        QTest::newRow("no port") << R"({"type":"trojan","server":"a.b.c"})"
                                 << "a.b.c:443"
                                 << "a.mask.example:443";
        // Outbounds with no server, with an empty server, or that are not objects add nothing, so
        // the line passes through unchanged.
        QTest::newRow("outbounds without server")
            << R"({"type":"direct","tag":"direct"},{"type":"block","server":""},"not an object")"
            << "direct a.b.c"
            << "direct a.b.c";
        // The numeric server is the second element; the host before it is still masked but x.y.z
        // after it is not, so reading stops at that element without discarding earlier entries.
        QTest::newRow("bad element keeps earlier entries")
            << hk + R"(,{"type":"trojan","server":5},{"type":"trojan","server":"x.y.z"})"
            << "hk1.edge.example x.y.z"
            << "hk1.mask.example x.y.z";
    }
    void masksLogLines() {
        QFETCH(QString, outbounds);
        QFETCH(QString, line);
        QFETCH(QString, masked);
        EngineLogMasker masker;
        masker.buildSanitizeMap(document(outbounds));
        QCOMPARE(masker.sanitizeLog(line), masked);
    }

    // Each server adds its host:port key before its bare host key, so the longer key is replaced
    // before the host inside it. The third outbound repeats the first and adds no new key, leaving
    // the a.b.c pair at the front.
    void repeatedServerKeepsItsPlace() {
        EngineLogMasker masker;
        masker.buildSanitizeMap(
            document(R"({"server":"a.b.c","server_port":443},{"server":"d.e.f","server_port":80},)"
                     R"({"server":"a.b.c","server_port":443})"));
        QList<QString> keys;
        for (const auto& entry : masker.sanitizeMap_) keys << entry.first;
        QCOMPARE(keys, (QList<QString>{"a.b.c:443", "a.b.c", "d.e.f:80", "d.e.f"}));
    }

    // A second call with text that is not JSON clears the map built by the first, and sanitizeLog
    // then returns lines unchanged.
    void undecodableDocumentLeavesLinesAlone() {
        EngineLogMasker masker;
        masker.buildSanitizeMap(document(R"({"server":"a.b.c","server_port":443})"));
        masker.buildSanitizeMap("not json");
        QVERIFY(masker.sanitizeMap_.isEmpty());
        QCOMPARE(masker.sanitizeLog("a.b.c:443"), QString("a.b.c:443"));
    }
};

QTEST_GUILESS_MAIN(EngineLogMaskingTest)
#include "test_engine_log_masking.moc"
