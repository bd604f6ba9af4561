// Node values the tunnel core would refuse, each of which would stop the whole document.
#include <QtTest>
#include <functional>

#include "nodes/outbound_check.h"
#include "sample_server_nodes.h"

// Registers ServerNode with Qt's meta-type system so QTest::addColumn<ServerNode> can carry whole
// nodes in data rows and QFETCH can read them back.
Q_DECLARE_METATYPE(ServerNode)

using sample_nodes::changed;

// Table-driven check of outboundProblem: each row pairs a node, built by changing one field of a
// sample node, with the exact message it must produce, or the empty string when the node must
// pass.
class OutboundCheckTest : public QObject {
    Q_OBJECT

private slots:
    void refusesWhatTheCoreRefuses_data() {
        QTest::addColumn<ServerNode>("node");
        QTest::addColumn<QString>("problem");  // empty: usable
        using namespace sample_nodes;
        // Every unmodified sample node, one per protocol, must pass, so each later row differs
        // from a usable node only by its own change.
        for (const ServerNode& node : allProtocols())
            QTest::addRow("sample %s", qPrintable(proxyProtocolName(node.protocol))) << node << "";

        // Calls sample_nodes::shadowsocks() anew for each row and hands it with the row's change
        // to changed(), so the edits of one row never reach another.
        const auto ss = [](const std::function<void(ServerNode&)>& change) {
            return changed(sample_nodes::shadowsocks(), change);
        };
        // Without a method the default is written; when it cannot take the password, the method is what
        // is missing, not the key the default would need.
        QTest::newRow("no method: 2022 default with an account id as key") << ss([](ServerNode& n) {
            n.method.reset();
            n.password = "0b6e3c1e-7f1d-4d0a-9a51-3c2f5f2f1a10";
        }) << "no method";
        QTest::newRow("no method and no password") << ss([](ServerNode& n) {
            n.method.reset();
            n.password.reset();
        }) << "no method";
        // The method is absent as in the rows above, but this password is one the default method
        // takes, so the node passes.
        QTest::newRow("no method: a key the default takes") << ss([](ServerNode& n) {
            n.method.reset();
            n.password = "8JOcAeolsB4dhAbmOqjHBm==";
        }) << "";
        // An empty method is refused even with the key that passes in the row above, whereas an
        // absent one falls back to the default.
        QTest::newRow("empty method") << ss([](ServerNode& n) {
            n.method = "";
            n.password = "8JOcAeolsB4dhAbmOqjHBm==";
        }) << "no method";
        QTest::newRow("2022 key of 16 bytes") << ss([](ServerNode& n) {
            n.method = "2022-blake3-aes-128-gcm";
            n.password = "8JOcAeolsB4dhAbmOqjHBm==";
        }) << "";
        // The key length must match the method: the 128-bit method takes this 16-byte key, the
        // 256-bit one wants 32 bytes, and the message names that size.
        QTest::newRow("2022 key of 16 bytes for a 32-byte method") << ss([](ServerNode& n) {
            n.method = "2022-blake3-aes-256-gcm";
            n.password = "8JOcAeolsB4dhAbmOqjHBm==";
        }) << "method 2022-blake3-aes-256-gcm needs a base64 key of 32 bytes";
        // Padding is required: the same key with its trailing "==" removed is refused.
        QTest::newRow("2022 key without padding") << ss([](ServerNode& n) {
            n.method = "2022-blake3-aes-128-gcm";
            n.password = "8JMcVcsegD1juHreWcoOOc";
        }) << "method 2022-blake3-aes-128-gcm needs a base64 key of 16 bytes";
        // Two keys joined by a colon are accepted when each has the length the method needs.
        QTest::newRow("2022 identity and user keys") << ss([](ServerNode& n) {
            n.method = "2022-blake3-aes-128-gcm";
            n.password = "8JOcAeolsB4dhAbmOqjHBm==:8JOcAeolsB4dhAbmOqjHBm==";
        }) << "";
        QTest::newRow("2022 without key") << ss([](ServerNode& n) {
            n.method = "2022-blake3-chacha20-poly1305";
            n.password.reset();
        }) << "method 2022-blake3-chacha20-poly1305 needs a key";
        // An unknown method is quoted in the message as it was given.
        QTest::newRow("unknown method")
            << ss([](ServerNode& n) { n.method = "aes-512-gcm"; }) << "unknown method \"aes-512-gcm\"";
        // Method names match case-sensitively, so a known name written in capitals counts as
        // unknown.
        QTest::newRow("method spelled in capitals")
            << ss([](ServerNode& n) { n.method = "AES-256-GCM"; }) << "unknown method \"AES-256-GCM\"";
        // A legacy method refuses an empty password, while method none, below, passes with no
        // password at all.
        QTest::newRow("legacy method without password") << ss([](ServerNode& n) {
            n.method = "aes-256-cfb";
            n.password = "";
        }) << "no password";
        QTest::newRow("method none without password") << ss([](ServerNode& n) {
            n.method = "none";
            n.password.reset();
        }) << "";

        // Same pattern as ss, over the vless reality sample.
        const auto vless = [](const std::function<void(ServerNode&)>& change) {
            return changed(sample_nodes::vlessReality(), change);
        };
        QTest::newRow("vless without user id")
            << vless([](ServerNode& n) { n.uuid.reset(); }) << "no user id";
        // The public key must be 32 bytes of base64, and "pubkey" is far too short.
        QTest::newRow("reality key too short") << vless([](ServerNode& n) { n.publicKey = "pubkey"; })
                                               << "the reality public key is not 32 bytes of base64";
        // This key has 43 unpadded characters, the length 32 bytes take, yet it is refused: the
        // "+" belongs to the standard alphabet.
        QTest::newRow("reality key in standard base64")
            << vless([](ServerNode& n) { n.publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI+T4E7RoLJS0"; })
            << "the reality public key is not 32 bytes of base64";
        // The short id must be hexadecimal of even length and at most 16 digits: "abc" has odd
        // length, the next row has 18 digits or 9 bytes, and "zz" is not hexadecimal.
        QTest::newRow("reality short id of odd length")
            << vless([](ServerNode& n) { n.shortId = "abc"; })
            << "the reality short id is not up to 8 bytes of hexadecimal";
        QTest::newRow("reality short id too long")
            << vless([](ServerNode& n) { n.shortId = "0123456789abcdef01"; })
            << "the reality short id is not up to 8 bytes of hexadecimal";
        QTest::newRow("reality short id not hexadecimal")
            << vless([](ServerNode& n) { n.shortId = "zz"; })
            << "the reality short id is not up to 8 bytes of hexadecimal";
        // The short id is optional, and a vless node without a public key passes as well.
        QTest::newRow("reality without short id") << vless([](ServerNode& n) { n.shortId.reset(); }) << "";
        QTest::newRow("vless without reality") << vless([](ServerNode& n) { n.publicKey.reset(); }) << "";

        // An empty user id counts as missing, giving the same message as the absent one in the
        // vless row.
        QTest::newRow("vmess without user id")
            << changed(sample_nodes::vmessWs(), [](ServerNode& n) { n.uuid = ""; }) << "no user id";
        QTest::newRow("trojan without password")
            << changed(sample_nodes::trojan(), [](ServerNode& n) { n.password.reset(); }) << "no password";
        QTest::newRow("no server") << changed(sample_nodes::trojan(), [](ServerNode& n) { n.host = ""; })
                                   << "no server address";
        // Ports run from 1 to 65535; both bounds are tested just outside, and the message repeats
        // the number.
        QTest::newRow("port 0") << changed(sample_nodes::trojan(), [](ServerNode& n) { n.port = 0; })
                                << "port 0 is out of range";
        QTest::newRow("port 65536") << changed(sample_nodes::trojan(), [](ServerNode& n) { n.port = 65536; })
                                    << "port 65536 is out of range";
        // What the privileged helper would refuse in the whole document.
        QTest::newRow("line break in the server")
            << changed(sample_nodes::trojan(), [](ServerNode& n) { n.host = "a.example\nb"; })
            << "a field holds control characters or is too long";
        // A space makes a header name invalid.
        QTest::newRow("header name with a space") << changed(sample_nodes::vmessWs(), [](ServerNode& n) {
            n.wsHeaders = HeaderList{{"Host name", "x"}};
        }) << "a header name is not valid";
        QTest::newRow("header value with a line break")
            << changed(sample_nodes::vmessWs(),
                       [](ServerNode& n) {
                           // A CRLF inside a value would begin a new header line, so control
                           // characters in header values are refused.
                           n.wsHeaders = HeaderList{{"Host", "a\r\nX-Injected: 1"}};
                       })
            << "a header value holds control characters";
        // 65536, one past the largest 16-bit value, is refused as an alter id.
        QTest::newRow("alter id 65536")
            << changed(sample_nodes::vmessTcp(), [](ServerNode& n) { n.alterId = 65536; })
            << "alter id 65536 is out of range";
    }
    void refusesWhatTheCoreRefuses() {
        QFETCH(ServerNode, node);
        QFETCH(QString, problem);
        // outboundProblem returns an optional message; value_or turns "no problem" into the empty
        // string the passing rows expect, and any other message must match word for word.
        QCOMPARE(outboundProblem(node).value_or(QString()), problem);
    }
};

QTEST_GUILESS_MAIN(OutboundCheckTest)
#include "test_outbound_check.moc"
