// Writing a launch's controller address and secret into the configuration document: the rest of the
// document keeps its fields and their order, and a document without the controller section is refused.
#include <QTcpServer>
#include <QtTest>

#include "core/app_error.h"
#include "tunnel/engine/controller_endpoint.h"

// Checks withControllerEndpoint's rewriting of a JSON document and claimControllerEndpoint's
// choice of port and secret.
class ControllerEndpointDocumentTest : public QObject {
    Q_OBJECT

private slots:
    void documentNamesTheEndpoint_data() {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QByteArray>("secret");
        // No row expects an empty result, so an empty string here stands only for a refusal.
        QTest::addColumn<QString>("expected");  // empty: refused
        // Port 9090 becomes the endpoint's 40123, the secret is appended last inside clash_api
        // after default_mode, and log, cache_file and route keep their values and places.
        QTest::newRow("address replaced, secret after it, order kept")
            << R"({"log":{"level":"info"},"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","default_mode":"smart"},"cache_file":{"enabled":true}},"route":{}})"
            << QByteArray("s3cr3t")
            << R"({"log":{"level":"info"},"experimental":{"clash_api":{"external_controller":"127.0.0.1:40123","default_mode":"smart","secret":"s3cr3t"},"cache_file":{"enabled":true}},"route":{}})";
        // An empty QByteArray secret adds no secret key at all.
        QTest::newRow("no secret: none written")
            << R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})" << QByteArray()
            << R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:40123"}}})";
        // An existing secret keeps its first position and takes the new value, and "x" is replaced
        // though it is not an address.
        QTest::newRow("an earlier secret replaced")
            << R"({"experimental":{"clash_api":{"secret":"old","external_controller":"x"}}})"
            << QByteArray("new")
            << R"({"experimental":{"clash_api":{"secret":"new","external_controller":"127.0.0.1:40123"}}})";
        QTest::newRow("no controller section")
            << R"({"experimental":{"cache_file":{}}})" << QByteArray("s") << "";
        QTest::newRow("controller section not an object")
            << R"({"experimental":{"clash_api":"127.0.0.1:9090"}})" << QByteArray("s") << "";
        QTest::newRow("not JSON") << "{\"experimental\":" << QByteArray("s") << "";
        QTest::newRow("not an object") << "[]" << QByteArray("s") << "";
    }
    void documentNamesTheEndpoint() {
        QFETCH(QString, document);
        QFETCH(QByteArray, secret);
        QFETCH(QString, expected);
        const ControllerEndpoint endpoint{QUrl("http://127.0.0.1:40123"), secret};
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AppError, withControllerEndpoint(document, endpoint));
            return;
        }
        QCOMPARE(withControllerEndpoint(document, endpoint), expected);
    }

    // Every claim carries a fresh secret; the port is the preferred one while it is free.
    void claimsAreFreshAndPreferTheGivenPort() {
        // Port 0 lets the system pick a free port; the probe keeps listening so the first claim
        // finds it taken.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 freePort = probe.serverPort();
        const QUrl preferred(QString("http://127.0.0.1:%1").arg(freePort));
        const ControllerEndpoint taken = claimControllerEndpoint(preferred);
        // While the preferred port is busy, some other positive port is handed out instead.
        QVERIFY(taken.url.port() != freePort && taken.url.port() > 0);
        // Closing the probe frees the port, so the next claims must return exactly the preferred
        // URL.
        probe.close();
        const ControllerEndpoint first = claimControllerEndpoint(preferred);
        const ControllerEndpoint second = claimControllerEndpoint(preferred);
        QCOMPARE(first.url, preferred);
        QCOMPARE(first.address(), QString("127.0.0.1:%1").arg(freePort));
        // Secrets are at least 32 bytes long, and two claims in a row must differ.
        QVERIFY(first.secret.size() >= 32);
        QVERIFY(first.secret != second.secret);
    }
};

QTEST_GUILESS_MAIN(ControllerEndpointDocumentTest)
#include "test_controller_endpoint_document.moc"
