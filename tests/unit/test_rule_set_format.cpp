/*
 * Tests the rule-set file reader and writer, the text source-list parser and formatter, IP range
 * sets and the reader for country-coded address lines. Checks run in both directions. Reference
 * files must decode and re-encode identically, hand-written sources must encode to fixed hex
 * payloads, and damaged files or malformed lines must throw SrsError. The helpers in the anonymous
 * namespace convert between QByteArray and byte vectors, find reference files under the shared
 * directory and wrap hand-written payloads in a file header. The matching tests decode each
 * reference file once into a function-local static and query it per row.
 */
#include <QFile>
#include <QtTest>

#include "source_list.h"
#include "srs_error.h"
#include "srs_format.h"
#include "tor_geoip_file.h"

using namespace ruleset;

namespace {

// Copies the bytes into a std::vector<std::uint8_t>, the form the decode and payload functions
// take here.
std::vector<std::uint8_t> bytesOf(const QByteArray& data) {
    return {data.begin(), data.end()};
}

// Hex text makes a failing QCOMPARE print both payloads readably. QByteArray::toHex yields
// lower-case digits, which matches the literal payloads in handBuiltLayouts_data.
QByteArray hexOf(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex();
}

// Throws std::runtime_error naming the path when the file cannot be opened, which fails the test
// that asked for it.
std::vector<std::uint8_t> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return bytesOf(file.readAll());
}

// TUNVEXA_SHARED_DIR must be defined as a string literal when this file is compiled, because it is
// concatenated into the path.
QString referencePath(const QString& name) {
    return QString(TUNVEXA_SHARED_DIR) + "/reference/rule-sets/" + name;
}

// A rule-set file around a hand-written payload.
std::vector<std::uint8_t> fileWithPayload(const QByteArray& payload, char version = 1) {
    // The header is the three letters SRS followed by a version byte. qCompress puts a four-byte
    // big-endian uncompressed size before its zlib stream, so mid(4) leaves the bare stream the
    // file format expects. The version defaults to 1; the damage tests pass 3 to build an
    // unsupported file.
    return bytesOf(QByteArray("SRS") + version +
                   qCompress(payload, 9).mid(4));  // qCompress prefixes a length
}

RuleSet parse(const char* text) {
    return parseSourceList(text);
}

// Dereferences the parse result without checking it, so every literal passed here must be a valid
// address.
IpAddress ip(const char* text) {
    return *IpAddress::parse(text);
}

}  // namespace

// Each private slot is a Qt Test function. A slot with a _data twin runs once per row added there,
// and QFETCH reads that row's columns by name.
class RuleSetFormatTest : public QObject {
    Q_OBJECT

private slots:
    // The tunnel core's own files: our reader decodes them and our writer, given what it read, produces
    // their payload byte for byte, which pins the whole layout (trie order, bitmap lengths, range form).
    void referenceFilesReencodeByteForByte_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("addresses") << "geoip-cn.srs";
        QTest::newRow("names") << "geosite-cn.srs";
    }
    void referenceFilesReencodeByteForByte() {
        QFETCH(QString, name);
        const auto file = readAll(referencePath(name));
        // decodeSrs throws SrsError on a damaged file, which fails the row.
        const RuleSet decoded = decodeSrs(file);
        QCOMPARE(decoded.rules.size(), 1u);
        // The comparison is between inflated payloads, not whole files, so the result does not
        // depend on how the zlib stream was compressed.
        QVERIFY(encodeSrsPayload(decoded) == srsPayload(file));
        // The text form carries everything the file holds.
        QVERIFY(parseSourceList(formatSourceList(decoded)) == decoded);
    }

    void referenceNamesMatchChinaOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        for (const char* name : {"baidu.com", "www.baidu.com", "qq.com", "weixin.qq.com", "taobao.com",
                                 "gov.cn", "www.gov.cn", "bilibili.com", "WWW.163.COM"})
            QTest::newRow(name) << name << true;
        // The rows that must not match include a name ending in a listed name's letters with no
        // dot before them, and a name whose first label equals a suffix. Matching here follows
        // label boundaries, not string endings.
        for (const char* name : {"google.com", "www.google.com", "youtube.com", "twitter.com",
                                 "wikipedia.org", "github.com", "cn.example", "notbaidu.com"})
            QTest::newRow(name) << name << false;
    }
    void referenceNamesMatchChinaOnly() {
        QFETCH(QString, name);
        QFETCH(bool, matches);
        // A function-local static is decoded on the first row and reused by every later row of
        // this slot.
        static const RuleSet names = decodeSrs(readAll(referencePath("geosite-cn.srs")));
        QCOMPARE(names.matchesDomain(name.toStdString()), matches);
    }

    void referenceAddressesMatchChinaOnly_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("matches");
        // The rows that must match include an IPv6 address, so both families of the reference file
        // are searched.
        for (const char* address :
             {"114.114.114.114", "223.5.5.5", "180.76.76.76", "1.0.1.1", "2400:3200::1"})
            QTest::newRow(address) << address << true;
        // The rows that must not match cover a private range, public resolvers and an IPv4-mapped
        // IPv6 form.
        for (const char* address :
             {"8.8.8.8", "1.1.1.1", "192.168.1.1", "2001:4860:4860::8888", "::ffff:7272:7272"})
            QTest::newRow(address) << address << false;
    }
    void referenceAddressesMatchChinaOnly() {
        QFETCH(QString, address);
        QFETCH(bool, matches);
        static const RuleSet addresses = decodeSrs(readAll(referencePath("geoip-cn.srs")));
        QCOMPARE(addresses.matchesAddress(ip(address.toLatin1())), matches);
    }

    // Hand-computed payloads: rule count, default rule, items, final byte, invert byte.
    void handBuiltLayouts_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("two IPv4 ranges, merged from four prefixes")
            << QByteArray("ip_cidr 10.0.0.0/8\nip_cidr 10.1.0.0/16\nip_cidr 1.0.1.0/24\nip_cidr 1.0.0.0/24")
            << QByteArray(
                   "0100"
                   "0601"
                   "0000000000000002"
                   "0401000000"
                   "04010001ff"
                   "040a000000"
                   "040affffff"
                   "ff00");
        // The IPv6 prefix comes first in the source, but the expected payload puts the IPv4 range
        // ahead of it.
        QTest::newRow("IPv4 before IPv6") << QByteArray("ip_cidr 2001:db8::/32\nip_cidr 192.168.0.0/16")
                                          << QByteArray(
                                                 "0100"
                                                 "0601"
                                                 "0000000000000002"
                                                 "04c0a80000"
                                                 "04c0a8ffff"
                                                 "1020010db8000000000000000000000000"
                                                 "1020010db8ffffffffffffffffffffffff"
                                                 "ff00");
        // Keys "b.a", "nc", "nc.\r": leaves at nodes 4, 5 and 7; label bitmap 0 0 1|0 1|0 1|0 1|0 1|1|0 1|1.
        QTest::newRow("a suffix and an exact name") << QByteArray("domain_suffix cn\ndomain a.b")
                                                    << QByteArray(
                                                           "0100"
                                                           "0200"
                                                           "01"
                                                           "00000000000000b0"
                                                           "01"
                                                           "0000000000006d54"
                                                           "07"
                                                           "626e2e63612e0d"
                                                           "ff00");
        // The previous row stores the bare suffix cn as two keys. A suffix written with a leading
        // dot is stored once, as a single chain, so it matches only names below it
        // (suffixesMatchTheNameAndBelowIt shows the same).
        QTest::newRow("a suffix with a leading dot is one chain of thirteen labels")
            << QByteArray("domain_suffix .example.com")
            << QByteArray(
                   "0100"
                   "0200"
                   "01"
                   "0000000000002000"
                   "01"
                   "0000000006aaaaaa"
                   "0d"
                   "6d6f632e656c706d6178652e0d"
                   "ff00");
    }
    void handBuiltLayouts() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, payload);
        const RuleSet ruleSet = parseSourceList(source.toStdString());
        // The bare payload is checked first. Then the full file is checked: its header, its
        // payload after inflating, and a decode that compares equal to the parsed rule set.
        QCOMPARE(hexOf(encodeSrsPayload(ruleSet)), payload);
        const auto file = encodeSrs(ruleSet);
        // The first four bytes must be the magic letters and version 1.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(file.data()), 4), QByteArray("SRS\x01"));
        QCOMPARE(hexOf(srsPayload(file)), payload);
        // Uses RuleSet's operator==, so the round trip must restore every rule and item the parser
        // produced.
        QVERIFY(decodeSrs(file) == ruleSet);
    }

    // A domain_suffix without a dot matches the name itself and anything ending in a dot plus the
    // name, but not a name that only ends in the same letters. A leading dot limits matches to
    // names below it. A domain line matches only that exact name.
    void suffixesMatchTheNameAndBelowIt() {
        const RuleSet ruleSet =
            parse("domain_suffix example.com\ndomain_suffix .example.org\ndomain exact.net");
        QVERIFY(ruleSet.matchesDomain("example.com"));
        QVERIFY(ruleSet.matchesDomain("a.b.example.com"));
        QVERIFY(!ruleSet.matchesDomain("badexample.com"));
        QVERIFY(!ruleSet.matchesDomain("example.org"));
        QVERIFY(ruleSet.matchesDomain("www.example.org"));
        QVERIFY(ruleSet.matchesDomain("exact.net"));
        QVERIFY(!ruleSet.matchesDomain("www.exact.net"));
    }

    void damagedFilesAreRefused_data() {
        QTest::addColumn<QByteArray>("file");
        const auto asBytes = [](const std::vector<std::uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        };
        // good is a complete, valid one-rule file. Several rows below damage a copy of it.
        const QByteArray good =
            asBytes(fileWithPayload(QByteArray::fromHex("01000601000000000000000104010000000401000001ff00")));
        QTest::newRow("empty") << QByteArray();
        // Replaces the three magic letters and keeps the version byte and the stream.
        QTest::newRow("wrong magic") << QByteArray("SRX") + good.mid(3);
        QTest::newRow("version 3") << asBytes(fileWithPayload(QByteArray::fromHex("0100ff00"), 3));
        // Dropping six bytes removes the zlib stream's four-byte checksum and more, so inflation
        // cannot complete.
        QTest::newRow("truncated stream") << good.left(good.size() - 6);
        // A correct header followed by bytes that are not a zlib stream.
        QTest::newRow("garbage stream") << QByteArray("SRS\x01garbage");
        // A payload that would be complete except for one extra byte. Every inflated byte must be
        // consumed for the file to be accepted.
        QTest::newRow("data after the last rule")
            << asBytes(fileWithPayload(QByteArray::fromHex("0100ff0000")));
        QTest::newRow("logical rule") << asBytes(fileWithPayload(QByteArray::fromHex("010100000000")));
        QTest::newRow("unknown item") << asBytes(fileWithPayload(QByteArray::fromHex("010005ff00")));
        QTest::newRow("invert flag 2") << asBytes(fileWithPayload(QByteArray::fromHex("0100ff02")));
        // A range count far larger than the bytes that follow must be refused, not trusted.
        QTest::newRow("range count beyond the data")
            << asBytes(fileWithPayload(QByteArray::fromHex("01000601ffffffffffffffff")));
        // Each address inside a range has to be four or sixteen bytes long.
        QTest::newRow("five-byte address") << asBytes(
            fileWithPayload(QByteArray::fromHex("0100060100000000000000010501020304050401020304ff00")));
        // The two ends of one range must belong to the same address family.
        QTest::newRow("range of mixed families") << asBytes(fileWithPayload(
            QByteArray::fromHex("010006010000000000000001040102030410000000000000000000000000000000ffff00")));
        // The second end is below the first, which must be refused.
        QTest::newRow("range ending before it starts") << asBytes(
            fileWithPayload(QByteArray::fromHex("01000601000000000000000104010203050401020304ff00")));
        // Three zero bits (children) but only two labels.
        QTest::newRow("trie with too few labels")
            << asBytes(fileWithPayload(QByteArray::fromHex("0100020001000000000000000201"
                                                           "0000000000000008"
                                                           "026162ff00")));
        QTest::newRow("trie with a label left over")
            << asBytes(fileWithPayload(QByteArray::fromHex("0100020001000000000000000201"
                                                           "0000000000000006"
                                                           "02616200ff00")));
        QTest::newRow("trie marking the root as a key")
            << asBytes(fileWithPayload(QByteArray::fromHex("0100020001000000000000000301"
                                                           "0000000000000006"
                                                           "0161ff00")));
        // Eleven 0xff bytes each have the continuation bit set, so this varint is longer than the
        // ten bytes any 64-bit varint needs.
        QTest::newRow("endless varint") << asBytes(fileWithPayload(QByteArray(11, char(0xff))));
        // 40 << 20 is 41,943,040 zero bytes, which compress to a very small file. The row expects
        // this input to be refused as well.
        QTest::newRow("inflates without end") << asBytes(fileWithPayload(QByteArray(40 << 20, '\0')));
    }
    void damagedFilesAreRefused() {
        QFETCH(QByteArray, file);
        // The macro passes only if SrsError, or a type derived from it, is thrown. Any other
        // exception, or none, fails the row.
        QVERIFY_THROWS_EXCEPTION(SrsError, decodeSrs(bytesOf(file)));
    }

    // The source accepts comment lines, trailing comments after #, CRLF line ends, blank lines,
    // leading tabs and runs of spaces. Names are lower-cased.
    void sourceListAcceptsItsForms() {
        const RuleSet ruleSet =
            parse("# names\ndomain_suffix Example.COM   # comment\r\n\n\tip_cidr 1.2.3.4\r\n");
        const RuleSetRule& rule = ruleSet.rules.at(0);
        // One domain_suffix line fills two sets: the bare name among the exact domains and the
        // dotted form among the suffixes.
        QVERIFY((rule.domains.domains() == std::set<std::string>{"example.com"}));
        QVERIFY((rule.domains.dottedSuffixes() == std::set<std::string>{".example.com"}));
        // An address written without a prefix length becomes a range holding just that address.
        QVERIFY((rule.ipRanges.ranges() == std::vector<IpRange>{{ip("1.2.3.4"), ip("1.2.3.4")}}));
    }

    void sourceListErrorsNameTheLine_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown kind") << QByteArray("domian example.com") << "line 1: unknown kind";
        QTest::newRow("two values") << QByteArray("domain exa mple.com")
                                    << "line 1: expected a kind and one value";
        // The expected text is only a prefix, so it would also accept the message from the
        // two-values row.
        QTest::newRow("no value") << QByteArray("domain") << "line 1: expected";
        QTest::newRow("empty label") << QByteArray("# c\ndomain a..b") << "line 2: not a domain name";
        QTest::newRow("trailing dot") << QByteArray("domain a.b.") << "line 1: not a domain name";
        QTest::newRow("exact name with a dot first")
            << QByteArray("domain .a.b") << "line 1: not a domain name";
        QTest::newRow("control byte") << QByteArray(
                                             "domain a\x01"
                                             "b")
                                      << "line 1: not a domain name";
        QTest::newRow("lone dot") << QByteArray("domain_suffix .") << "line 1: not a domain name";
        QTest::newRow("prefix too long") << QByteArray("ip_cidr 1.2.3.0/33") << "line 1: not a prefix length";
        QTest::newRow("prefix not a number")
            << QByteArray("ip_cidr 1.2.3.0/2x") << "line 1: not a prefix length";
        QTest::newRow("host bits") << QByteArray("ip_cidr 1.2.3.4/24") << "line 1: address has bits set";
        QTest::newRow("IPv6 host bits")
            << QByteArray("\n\nip_cidr 2001:db8::1/32") << "line 3: address has bits set";
        QTest::newRow("short address") << QByteArray("ip_cidr 1.2.3/24") << "line 1: not an address";
        // An input with no entries fails as a whole, and its message carries no line number.
        QTest::newRow("no entries") << QByteArray("# nothing here\n\n") << "the source list has no entries";
    }
    void sourceListErrorsNameTheLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        // QFAIL returns from the slot, so it is reached only if parsing did not throw.
        try {
            parseSourceList(text.toStdString());
            QFAIL("no error raised");
        } catch (const SrsError& error) {
            // Compares only the start of the message. On failure, QVERIFY2 prints the actual
            // message.
            QVERIFY2(QString(error.what()).startsWith(message), error.what());
        }
    }

    void rangesBecomeTheFewestPrefixes_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("prefixes");
        QTest::newRow("aligned pair") << "1.0.1.0"
                                      << "1.0.3.255"
                                      << "1.0.1.0/24 1.0.2.0/23";
        QTest::newRow("everything") << "0.0.0.0"
                                    << "255.255.255.255"
                                    << "0.0.0.0/0";
        QTest::newRow("odd ends") << "10.0.0.1"
                                  << "10.0.0.6"
                                  << "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32";
        QTest::newRow("one address") << "10.0.0.7"
                                     << "10.0.0.7"
                                     << "10.0.0.7/32";
        QTest::newRow("all IPv6") << "::"
                                  << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
                                  << "::/0";
        // ::0 and ::1 form a /127, and ::2 is left over as a /128.
        QTest::newRow("IPv6 tail") << "2001:db8::"
                                   << "2001:db8::2"
                                   << "2001:db8::/127 2001:db8::2/128";
    }
    void rangesBecomeTheFewestPrefixes() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, prefixes);
        IpRangeSet set;
        set.addRange(ip(from.toLatin1()), ip(to.toLatin1()));
        QStringList texts;
        // Prefixes are printed as address/length and joined with single spaces, in the order
        // toPrefixes returns them.
        for (const IpPrefix& prefix : set.toPrefixes())
            texts << QString::fromStdString(prefix.address.toString()) + "/" + QString::number(prefix.length);
        QCOMPARE(texts.join(' '), prefixes);
    }

    void familiesNeverMerge() {
        IpRangeSet set;
        set.addPrefix({ip("255.255.255.0"), 24});
        set.addPrefix({ip("::"), 128});
        QCOMPARE(set.ranges().size(), 2u);
        QVERIFY(set.contains(ip("255.255.255.255")));
        QVERIFY(set.contains(ip("::")));
        // Neither range was widened by the other: the next IPv6 address and the lowest IPv4
        // address stay outside.
        QVERIFY(!set.contains(ip("::1")));
        QVERIFY(!set.contains(ip("0.0.0.0")));
    }

    void torCountryLines() {
        const std::string text =
            "# comment\n"
            "\n"
            "16777216,16777471,AU\n"
            "16777472,16778239,CN\r\n"
            "16778240,16779263,CN\n"
            "4294967040,4294967295,CN\n"
            "2400:3200::,2400:3200:ffff:ffff:ffff:ffff:ffff:ffff,CN\n"
            "2001:4:112::,2001:4:112:ffff:ffff:ffff:ffff:ffff,US\n";
        // Comment and blank lines are skipped, a CRLF ending is accepted, and lines with other
        // codes are dropped.
        const IpRangeSet cn = torGeoIpRanges(text, "CN");
        // Touching ranges merge; families stay apart.
        QVERIFY((cn.ranges() ==
                 std::vector<IpRange>{{ip("1.0.1.0"), ip("1.0.7.255")},
                                      {ip("255.255.255.0"), ip("255.255.255.255")},
                                      {ip("2400:3200::"), ip("2400:3200:ffff:ffff:ffff:ffff:ffff:ffff")}}));
        // A code that no line carries gives an empty set, not an error.
        QVERIFY(torGeoIpRanges(text, "JP").empty());
    }

    void torLinesOfAnotherShape_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("two fields") << QByteArray("1,2");
        QTest::newRow("word for a number") << QByteArray("one,2,CN");
        // 4294967296 is 2^32, one more than the largest 32-bit value.
        QTest::newRow("number past 32 bits") << QByteArray("1,4294967296,CN");
        QTest::newRow("dotted address") << QByteArray("1.0.0.0,2,CN");
        // Only a two-letter code fits the line shape.
        QTest::newRow("three-letter code") << QByteArray("1,2,CHN");
        QTest::newRow("ends reversed") << QByteArray("5,1,CN");
        QTest::newRow("mixed families") << QByteArray("1,::1,CN");
    }
    void torLinesOfAnotherShape() {
        QFETCH(QByteArray, line);
        try {
            torGeoIpRanges("# header\n" + line.toStdString() + "\n", "CN");
            QFAIL("accepted");
        } catch (const SrsError& error) {
            QVERIFY2(std::string_view(error.what()).starts_with("line 2: "), error.what());
        }
    }

    void debianTorCountryFiles() {
        // QSKIP marks the slot as skipped, not failed, when the system files are absent.
        if (!QFile::exists("/usr/share/tor/geoip") || !QFile::exists("/usr/share/tor/geoip6"))
            QSKIP("tor-geoipdb is not installed");
        const auto text = [](const char* path) {
            const auto bytes = readAll(path);
            return std::string(bytes.begin(), bytes.end());
        };
        const IpRangeSet v4 = torGeoIpRanges(text("/usr/share/tor/geoip"), "CN");
        QVERIFY(v4.contains(ip("114.114.114.114")));
        QVERIFY(!v4.contains(ip("8.8.8.8")));
        const IpRangeSet v6 = torGeoIpRanges(text("/usr/share/tor/geoip6"), "CN");
        QVERIFY(v6.contains(ip("2400:3200::1")));
        QVERIFY(!v6.contains(ip("2001:4860:4860::8888")));
    }
};

QTEST_GUILESS_MAIN(RuleSetFormatTest)
#include "test_rule_set_format.moc"
