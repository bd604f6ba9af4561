/*
 * Round-trips requests and replies through the helper protocol's encoders and decoders, and checks
 * that malformed input is refused. A request goes through encodeRequest then decodeRequest. A
 * reply goes through encodeReply then decodeReply, which must be told the operation the reply
 * answers so it knows which values to expect. Rejections surface as ProtocolError, whose id() says
 * which request, if any, the error can be answered to. The data-driven slots pair each malformed
 * line with the id expected from the error, using -1 where no id could be read.
 */
#include <QtTest>

#include "helper_protocol.h"

using namespace helper_protocol;

// Registers Operation with the meta-type system so it can serve as a QTest data column in
// repliesOfTheWrongShapeAreRejected_data.
Q_DECLARE_METATYPE(helper_protocol::Operation)

// The wire format both the helper and the client's helper backend speak.
class HelperProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void requestsSurviveTheWire() {
        // The configuration holds newlines, quotes and non-ASCII text, so the round trip exercises
        // both escaping and UTF-8.
        Request launch{.id = 42,
                       .operation = Operation::launchSingBox,
                       .configuration = "{\n  \"log\": {\"level\": \"info\"},\n  \"名\": \"ü\"\n}\n",
                       .servers = {}};
        const Request back = decodeRequest(encodeRequest(launch));
        QCOMPARE(back.id, 42);
        QVERIFY(back.operation == Operation::launchSingBox);
        QCOMPARE(back.configuration, launch.configuration);
        // The encoded request must contain no raw newline, even though the configuration has
        // several, so each request stays one line.
        QVERIFY(encodeRequest(launch).find('\n') == std::string::npos);

        // The largest document fits a frame even when every byte needs escaping.
        launch.configuration.assign(maxConfigurationSize, '"');
        // A run of quote characters is the worst case, since each one is escaped to two bytes, and
        // the encoding must still stay within maxFrameSize.
        QVERIFY(encodeRequest(launch).size() <= maxFrameSize);
        // Decoding restores all maxConfigurationSize characters, so a document of exactly the
        // limit is accepted.
        QCOMPARE(decodeRequest(encodeRequest(launch)).configuration.size(), maxConfigurationSize);

        // Operations without arguments must still carry their id and operation across with an
        // empty configuration.
        for (Operation op : {Operation::stopSingBox, Operation::getStatus, Operation::getHelperVersion}) {
            const Request plain = decodeRequest(
                encodeRequest(Request{.id = 7, .operation = op, .configuration = {}, .servers = {}}));
            QVERIFY(plain.operation == op);
            QCOMPARE(plain.id, 7);
        }
    }

    void trafficBlockRequestsSurviveTheWire() {
        // Positional initialisation in the order id, operation, configuration, servers, with
        // localNetwork as the fifth member.
        Request block{11, Operation::applyTrafficBlock, {}, {"198.51.100.7", "2001:db8::7"}, true};
        const Request back = decodeRequest(encodeRequest(block));
        QVERIFY(back.operation == Operation::applyTrafficBlock);
        QVERIFY(back.servers == block.servers);
        QVERIFY(back.localNetwork);

        // Without a list the helper has nothing to judge: an empty one is sent as such.
        block.servers.clear();
        block.localNetwork = false;
        // The empty list decodes back as empty rather than being refused, unlike the block without
        // servers row below, where the key is absent.
        QVERIFY(decodeRequest(encodeRequest(block)).servers.empty());

        const Request removal = decodeRequest(encodeRequest(Request{
            .id = 12, .operation = Operation::removeTrafficBlock, .configuration = {}, .servers = {}}));
        QVERIFY(removal.operation == Operation::removeTrafficBlock);
        for (Operation op : {Operation::applyTrafficBlock, Operation::removeTrafficBlock}) {
            // Both traffic-block operations are answered with StopValues, so a failed block
            // carries its error text the same way a failed stop does.
            const auto refused = decodeReply(encodeReply({5, StopValues{false, "nft refused"}}), op);
            QCOMPARE(std::get<StopValues>(refused.values).error.value(), std::string("nft refused"));
        }
    }

    void repliesSurviveTheWire() {
        const auto launched =
            decodeReply(encodeReply({3, LaunchValues{1234, std::nullopt}}), Operation::launchSingBox);
        QCOMPARE(launched.id.value(), 3);
        QCOMPARE(std::get<LaunchValues>(launched.values).processIdentifier, 1234);
        // A nullopt error decodes as an empty optional, which is how a successful launch is told
        // apart from a failed one.
        QVERIFY(!std::get<LaunchValues>(launched.values).error);

        const auto failed =
            decodeReply(encodeReply({4, LaunchValues{-1, "No such file"}}), Operation::launchSingBox);
        QCOMPARE(std::get<LaunchValues>(failed.values).error.value(), "No such file");

        const auto stopped =
            decodeReply(encodeReply({5, StopValues{true, std::nullopt}}), Operation::stopSingBox);
        QVERIFY(std::get<StopValues>(stopped.values).success);

        const std::string running = encodeReply({6, StatusValues{true, 99, std::nullopt}});
        // The exact encoding has no whitespace, lists keys alphabetically and leaves out the
        // nullopt failure entirely.
        QCOMPARE(running, R"({"id":6,"processIdentifier":99,"running":true})");
        const auto status = decodeReply(running, Operation::getStatus);
        QCOMPARE(std::get<StatusValues>(status.values).processIdentifier, 99);
        QVERIFY(!std::get<StatusValues>(status.values).failure);
        const auto statusFailed = decodeReply(encodeReply({7, StatusValues{false, 0, "start service: boom"}}),
                                              Operation::getStatus);
        QCOMPARE(std::get<StatusValues>(statusFailed.values).failure.value(), "start service: boom");

        const auto version = decodeReply(encodeReply({8, VersionValues{"4"}}), Operation::getHelperVersion);
        QCOMPARE(std::get<VersionValues>(version.values).version, "4");

        // A refusal answers whatever was asked, with or without an id.
        const auto refused =
            decodeReply(encodeReply({std::nullopt, Refusal{"client not admitted"}}), Operation::getStatus);
        // A refusal encoded without an id decodes with an empty id, and the Refusal alternative is
        // chosen even though getStatus was the expected operation.
        QVERIFY(!refused.id);
        QCOMPARE(std::get<Refusal>(refused.values).reason, "client not admitted");
    }

    void errorTextThatIsNotUtf8StillMakesAReply() {
        // The byte \xff can never appear in UTF-8, yet the line must still decode and keep an
        // error value.
        const std::string line = encodeReply({1, LaunchValues{-1, std::string("bad \xff byte")}});
        QVERIFY(std::get<LaunchValues>(decodeReply(line, Operation::launchSingBox).values).error.has_value());
    }

    void malformedRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<qint64>("id");  // -1: none could be read
        QTest::newRow("not json") << QByteArray("{") << qint64(-1);
        QTest::newRow("string") << QByteArray("\"getStatus\"") << qint64(-1);
        // Rows with no readable non-negative integer id expect -1, since the error can name no
        // request.
        QTest::newRow("id missing") << QByteArray(R"({"operation":"getStatus"})") << qint64(-1);
        QTest::newRow("id text") << QByteArray(R"({"id":"1","operation":"getStatus"})") << qint64(-1);
        QTest::newRow("id negative") << QByteArray(R"({"id":-1,"operation":"getStatus"})") << qint64(-1);
        // The largest unsigned 64-bit value is also refused as an id.
        QTest::newRow("id too big") << QByteArray(R"({"id":18446744073709551615,"operation":"getStatus"})")
                                    << qint64(-1);
        // Once the id has been read, later faults keep it, so the refusal can still name the
        // request.
        QTest::newRow("operation missing") << QByteArray(R"({"id":2})") << qint64(2);
        QTest::newRow("operation unknown") << QByteArray(R"({"id":3,"operation":"launch"})") << qint64(3);
        QTest::newRow("arguments not object")
            << QByteArray(R"({"id":4,"operation":"getStatus","arguments":[]})") << qint64(4);
        // A launch must carry its configuration as text; a program path and arguments are not
        // accepted in its place.
        QTest::newRow("launch naming a program, no document")
            << QByteArray(
                   R"({"id":5,"operation":"launchSingBox","arguments":{"path":"/bin/sh","arguments":[]}})")
            << qint64(5);
        QTest::newRow("document not text")
            << QByteArray(R"({"id":6,"operation":"launchSingBox","arguments":{"configuration":{"log":{}}}})")
            << qint64(6);
        QTest::newRow("document null")
            << QByteArray(R"({"id":7,"operation":"launchSingBox","arguments":{"configuration":null}})")
            << qint64(7);
        QTest::newRow("NUL in document")
            << QByteArray(R"({"id":8,"operation":"launchSingBox","arguments":{"configuration":"{}\u0000"}})")
            << qint64(8);
        // A document one byte past 1 MiB is refused, yet the id is still reported.
        QTest::newRow("document over 1 MiB")
            << "{\"id\":9,\"operation\":\"launchSingBox\",\"arguments\":{\"configuration\":\"" +
                   QByteArray(1024 * 1024 + 1, 'x') + "\"}}"
            << qint64(9);
        // 32,000 nested arrays inside arguments are refused with no id reported, even though the
        // id comes before the nesting in the text.
        QTest::newRow("nested too deeply") << R"({"id":10,"operation":"getStatus","arguments":{"x":)" +
                                                  QByteArray(32'000, '[') + QByteArray(32'000, ']') + "}}"
                                           << qint64(-1);
        // Shared prefix for the traffic-block rows; each row appends its own arguments object and
        // the final closing brace.
        const QByteArray block = "{\"id\":20,\"operation\":\"applyTrafficBlock\",\"arguments\":";
        QTest::newRow("block without servers") << block + "{\"localNetwork\":false}}" << qint64(20);
        QTest::newRow("block servers as text")
            << block + "{\"servers\":\"198.51.100.7\",\"localNetwork\":false}}" << qint64(20);
        QTest::newRow("block server as a number")
            << block + "{\"servers\":[3325256711],\"localNetwork\":false}}" << qint64(20);
        // A server entry holding a NUL followed by further text is refused.
        QTest::newRow("block server holding NUL")
            << block + "{\"servers\":[\"198.51.100.7\\u0000; flush ruleset\"],\"localNetwork\":false}}"
            << qint64(20);
        QTest::newRow("block local network missing") << block + "{\"servers\":[]}}" << qint64(20);
        QTest::newRow("block local network as text")
            << block + "{\"servers\":[],\"localNetwork\":\"yes\"}}" << qint64(20);
        QByteArray many = "\"198.51.100.7\"";
        // One entry plus 8192 more makes 8193 servers, which must exceed the server limit.
        for (int i = 0; i < 8192; ++i) many += ",\"198.51.100.7\"";
        QTest::newRow("block over the server limit")
            << block + "{\"servers\":[" + many + "],\"localNetwork\":false}}" << qint64(20);
    }
    void malformedRequestsAreRefused() {
        QFETCH(QByteArray, line);
        QFETCH(qint64, id);
        try {
            decodeRequest(line.toStdString());
            // Reaching this line means decodeRequest returned instead of throwing.
            QFAIL("accepted");
        } catch (const ProtocolError& e) {
            // An error without an id compares as -1, which matches the rows that expect none.
            QCOMPARE(e.id().value_or(-1), id);
        }
    }

    void repliesOfTheWrongShapeAreRejected_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Operation>("expected");
        // 4294967296 is 2^32, the first value no 32-bit process identifier can hold.
        QTest::newRow("pid beyond 32 bits")
            << QByteArray(R"({"id":1,"processIdentifier":4294967296,"error":null})")
            << Operation::launchSingBox;
        QTest::newRow("success as text")
            << QByteArray(R"({"id":1,"success":"true","error":null})") << Operation::stopSingBox;
        QTest::newRow("failure as a number")
            << QByteArray(R"({"id":1,"running":false,"processIdentifier":0,"failure":3})")
            << Operation::getStatus;
        // A well-formed version reply is still rejected when getStatus is expected, so decodeReply
        // checks the reply's shape against the operation.
        QTest::newRow("status of a version")
            << QByteArray(R"({"id":1,"version":"4"})") << Operation::getStatus;
        // Unlike a Refusal, a version reply without an id is rejected.
        QTest::newRow("no id") << QByteArray(R"({"version":"4"})") << Operation::getHelperVersion;
    }
    void repliesOfTheWrongShapeAreRejected() {
        QFETCH(QByteArray, line);
        QFETCH(Operation, expected);
        QVERIFY_THROWS_EXCEPTION(ProtocolError, decodeReply(line.toStdString(), expected));
    }
};

QTEST_GUILESS_MAIN(HelperProtocolTest)
#include "test_helper_protocol.moc"
