// What the client and the helper read from a tunnel core's "version", from its own output after a failed
// start and from "ip rule show": real outputs of sing-box release builds and of custom builds, and the
// rules its automatic routing leaves.
#include <QtTest>

#include "core_output.h"
#include "core_release.h"
#include "core_routing_rules.h"

namespace {

// Builds the text "sing-box version" prints: the version after "sing-box version ", then
// Environment, an optional Tags line and Revision; for example versionOutput("1.10.1", "") has no
// Tags line at all.
QString versionOutput(const QString& version, const QString& tags) {
    return "sing-box version " + version + "\n\nEnvironment: go1.23.4 linux/amd64\n" +
           (tags.isEmpty() ? QString() : "Tags: " + tags + "\n") +
           "Revision: 0a1b2c3d4e5f60718293a4b5c6d7e8f901234567\nCGO: disabled\n";
}

// Tag lists of three release series; the 1.13 and 2.0 rows reuse release112, so the refusal there
// depends on the version and not on the tags.
const QString release110 =
    "with_gvisor,with_quic,with_dhcp,with_wireguard,with_ech,with_utls,with_reality_server,with_acme,"
    "with_clash_api";
const QString release111 =
    "with_gvisor,with_quic,with_dhcp,with_wireguard,with_utls,with_reality_server,with_acme,with_clash_api,"
    "badlinkname,tfogo_checklinkname0";
const QString release112 =
    "with_gvisor,with_quic,with_dhcp,with_wireguard,with_utls,with_acme,with_clash_api,with_tailscale,"
    "badlinkname,tfogo_checklinkname0";

}  // namespace

class CoreReleaseTest : public QObject {
    Q_OBJECT

private slots:
    void versionDecidesStackEnvironmentAndRefusal_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("refusal");  // a part of the refusal text, empty when none
        // The expected environment grows with the series: none for 1.10, one variable for 1.11,
        // two for 1.12, and none for refused versions.
        const QStringList none;
        const QStringList tunAddress{"ENABLE_DEPRECATED_TUN_ADDRESS_X=true"};
        const QStringList both{"ENABLE_DEPRECATED_TUN_ADDRESS_X=true",
                               "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true"};
        QTest::newRow("1.10.7 release") << versionOutput("1.10.7", release110) << none << "";
        // Tags that lack with_gvisor do not change the result, because the stack is system for
        // every build.
        QTest::newRow("1.10.7 without gvisor")
            << versionOutput("1.10.7", "with_clash_api,with_quic,with_utls") << none << "";
        QTest::newRow("1.10.1 without tags") << versionOutput("1.10.1", "") << none << "";
        QTest::newRow("1.11.15 release") << versionOutput("1.11.15", release111) << tunAddress << "";
        QTest::newRow("1.12.0 beta") << versionOutput("1.12.0-beta.24", release112) << both << "";
        QTest::newRow("1.12.8 without gvisor")
            << versionOutput("1.12.8", "with_quic,with_utls,with_clash_api") << both << "";
        // From 1.13.0 on, pre-releases and 2.0.0 included, the build is refused with a text saying
        // the version no longer reads the configuration.
        QTest::newRow("1.13.0 release")
            << versionOutput("1.13.0", release112) << none << "sing-box 1.13.0 no longer reads";
        QTest::newRow("1.13.0 alpha")
            << versionOutput("1.13.0-alpha.1", release112) << none << "sing-box 1.13.0-alpha.1";
        QTest::newRow("2.0.0") << versionOutput("2.0.0", release112) << none << "no longer reads";
        // A version below 1.10 is refused as too old instead.
        QTest::newRow("1.7.8") << versionOutput("1.7.8", release110) << none << "sing-box 1.7.8 is too old";
        // "unknown" as a version still parses and is accepted with no environment and no refusal.
        QTest::newRow("source build without a version")
            << versionOutput("unknown", "with_clash_api") << none << "";
        // Windows line endings must parse exactly like plain newlines.
        QTest::newRow("carriage returns")
            << versionOutput("1.10.7", release110).replace("\n", "\r\n") << none << "";
    }
    void versionDecidesStackEnvironmentAndRefusal() {
        QFETCH(QString, output);
        QFETCH(QStringList, environment);
        QFETCH(QString, refusal);
        // The output is passed as std::string; a build that does not parse fails the row here
        // before fitFor runs.
        const auto build = core_release::parseVersionOutput(output.toStdString());
        QVERIFY(build);
        const auto fit = core_release::fitFor(*build);
        // Builds with gvisor too: on that stack a request through a server that is down hangs.
        QCOMPARE(QString::fromStdString(fit.stack), QString("system"));
        // Variables are compared as an ordered list, so fitFor must return them in the order the
        // rows give.
        QStringList variables;
        for (const auto& entry : fit.environment) variables << QString::fromStdString(entry);
        QCOMPARE(variables, environment);
        // Only part of the refusal text is checked, so its wording may grow around the quoted
        // fragment.
        QCOMPARE(fit.refusal.has_value(), !refusal.isEmpty());
        if (fit.refusal)
            QVERIFY2(QString::fromStdString(*fit.refusal).contains(refusal), fit.refusal->c_str());
    }

    void outputThatIsNotAVersionIsRejected_data() {
        QTest::addColumn<QString>("output");
        QTest::newRow("empty") << "";
        QTest::newRow("another program") << "Python 3.11.2\n";
        // The leading words with nothing after them, or a lone newline, are not a version.
        QTest::newRow("no version after the lead") << "sing-box version \n";
        QTest::newRow("old single-line form on stderr only") << "\n";
    }
    void outputThatIsNotAVersionIsRejected() {
        QFETCH(QString, output);
        QVERIFY(!core_release::parseVersionOutput(output.toStdString()));
    }

    // withTunStack returns the input byte for byte when the tun inbound already uses the stack;
    // otherwise only the stack value changes, with keys, mtu and the mixed inbound kept in place.
    void tunStackIsSetKeepingTheDocumentsOrder() {
        const std::string document =
            R"({"log":{"level":"info"},"inbounds":[{"type":"tun","tag":"tun-in","stack":"gvisor","mtu":9000},)"
            R"({"type":"mixed","tag":"m"}],"outbounds":[]})";
        QCOMPARE(core_release::withTunStack(document, "gvisor"), document);  // untouched when it fits
        QCOMPARE(
            QString::fromStdString(core_release::withTunStack(document, "system")),
            QString(R"({"log":{"level":"info"},"inbounds":[{"type":"tun","tag":"tun-in","stack":"system",)"
                    R"("mtu":9000},{"type":"mixed","tag":"m"}],"outbounds":[]})"));
        // A top level that is not an object, or JSON that does not parse, throws
        // std::invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, core_release::withTunStack("[1]", "system"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, core_release::withTunStack("{", "system"));
    }

    // The rules sing-box 1.10 adds with auto_route and strict_route and an IPv4-only tun, as "ip rule show"
    // lists them, among rules of the system and of other programs that must stay.
    void leftoverRulesAreThoseInTheCoresRange() {
        // Expected are all rules with priorities 9000 through 9010 in listed order, duplicates
        // included; 0, 8999, 9011, 32766 and 32767 stay out.
        const std::string ipv4 =
            "0:\tfrom all lookup local\n"
            "8999:\tfrom all fwmark 0x1 lookup 100\n"
            "9000:\tfrom all to 172.19.0.0/30 lookup 2022\n"
            "9001:\tfrom all lookup 2022 suppress_prefixlength 0\n"
            "9002:\tnot from all dport 53 lookup main suppress_prefixlength 0\n"
            "9002:\tfrom all iif tun0 goto 9010\n"
            "9003:\tnot from all iif lo lookup 2022\n"
            "9003:\tfrom 0.0.0.0 iif lo lookup 2022\n"
            "9010:\tfrom all nop\n"
            "9011:\tfrom all lookup 300\n"
            "32766:\tfrom all lookup main\n"
            "32767:\tfrom all lookup default\n";
        QCOMPARE(core_routing_rules::leftoverPriorities(ipv4),
                 (std::vector<int>{9000, 9001, 9002, 9002, 9003, 9003, 9010}));
        // The IPv6 listing of the same core yields only its single 9000 rule.
        const std::string ipv6 =
            "0:\tfrom all lookup local\n9000:\tfrom all unreachable\n32766:\tfrom all lookup main\n";
        QCOMPARE(core_routing_rules::leftoverPriorities(ipv6), std::vector<int>{9000});
        // A priority must open the line and end at the colon, so "garbage 9000:" and ":9001" give
        // nothing.
        QVERIFY(core_routing_rules::leftoverPriorities("garbage 9000:\n:9001\n").empty());
    }

    void failedStartGivesTheLastFatalReason_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("reason");  // empty: none
        // The reason is what follows FATAL and its bracketed counter, with terminal colour codes
        // stripped and the INFO line ignored.
        const QByteArray decodeKey = "create service: parse outbound[2]: decode key: illegal base64 data";
        QTest::newRow("coloured, as on a terminal")
            << "\x1b[36mINFO\x1b[0m[0000] network: updated\n\x1b[31mFATAL\x1b[0m[0000] " + decodeKey + "\n"
            << QString(decodeKey);
        // A time stamp before the level is skipped, and a last line with no newline still counts.
        QTest::newRow("with time stamp, no newline at the end")
            << QByteArray(
                   "+0000 2026-12-17 10:00:00 FATAL[0001] start service: start inbound/tun[tun-in]: "
                   "gVisor is not included in this build")
            << "start service: start inbound/tun[tun-in]: gVisor is not included in this build";
        // Of several FATAL lines the last one wins; one holding only spaces is passed over, so the
        // earlier reason remains.
        QTest::newRow("the last of two") << QByteArray("FATAL[0000] first\nFATAL[0000] second\n") << "second";
        QTest::newRow("an empty FATAL line is passed over")
            << QByteArray("FATAL[0000] reason\nFATAL[0000]   \n") << "reason";
        // A bracket that is not a counter stays part of the reason, and a space after FATAL is
        // allowed.
        QTest::newRow("brackets that are not a time") << QByteArray("FATAL [x] odd\n") << "[x] odd";
        // ERROR lines never count; without any FATAL line the result is empty.
        QTest::newRow("no FATAL line") << QByteArray("ERROR[0000] dial tcp: refused\nexit status 1\n") << "";
        QTest::newRow("nothing") << QByteArray() << "";
    }
    void failedStartGivesTheLastFatalReason() {
        QFETCH(QByteArray, output);
        QFETCH(QString, reason);
        // An empty optional is compared as an empty QString, which is why the "none" rows expect
        // "".
        const auto found = core_output::fatalReason(output.toStdString());
        QCOMPARE(found ? QString::fromStdString(*found) : QString(), reason);
    }
};

// No application object is created; every function tested here works on std::string alone.
QTEST_APPLESS_MAIN(CoreReleaseTest)
#include "test_core_release.moc"
