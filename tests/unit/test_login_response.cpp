/*
 * Builds login responses through readLoginResponse from JSON, then checks how accountSnapshot
 * chooses the package whose figures and nodes the account shows. The table implies that with one
 * package the sums stand and the user uuid stays empty. With two or more, this session's choice
 * wins if it still exists, else the stored choice, else the first package. A session choice that
 * no longer exists falls straight to the first package, not to the stored one. A last test checks
 * the package name kept when nothing is selected.
 */
#include <QtTest>

#include "account/login_response.h"

namespace {

// Packages "A" (traffic 100, usage 1) and "B" (traffic 200, usage 2) as the login response lists them,
// each with one node named after it.
LoginResponse responseWith(const QStringList& uuids) {
    nlohmann::ordered_json packages = nlohmann::ordered_json::array();
    for (const QString& uuid : uuids) {
        // "A" gets scale 1 and every other uuid scale 2, so traffic is 100 or 200 and usage 1 or
        // 2.
        const int scale = uuid == "A" ? 1 : 2;
        packages.push_back({{"uuid", uuid.toStdString()},
                            {"package", (uuid + " plan").toStdString()},
                            {"traffic", 100 * scale},
                            {"usage", scale}});
    }
    // The packages go under the "package" key; the JSON carries no nodes, so each package gets its
    // node after reading.
    LoginResponse read = readLoginResponse({{"email", "one@tunvexa.example"}, {"package", packages}});
    for (VpnPackage& package : read.packages) {
        ServerNode node;
        // Node names are the uuid plus "1", so the expected node lists "A1" or "B1" identify which
        // package's nodes the snapshot exposes.
        node.name = package.uuid + "1";
        package.nodes = {node};
    }
    return read;
}

std::optional<QString> orNone(const QString& text) {
    // An empty table cell stands for no choice at all, so the table can use "" for absent values.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

class LoginResponseTest : public QObject {
    Q_OBJECT

private slots:
    // With one package, or none selected, the user sees the sums of every package; with two or more the
    // selected package's own figures and nodes.
    void selectionDecidesTheAccountFigures_data() {
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QString>("chosenThisSession");
        QTest::addColumn<QString>("storedChoice");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<qint64>("traffic");
        QTest::addColumn<QString>("userUuid");
        QTest::addColumn<QStringList>("nodes");
        const QStringList both{"A", "B"};
        QTest::newRow("one package") << QStringList{"A"} << ""
                                     << ""
                                     << "" << qint64(100) << "" << QStringList{"A1"};
        // A one-package choice made this session is reported as selected, yet traffic, user uuid
        // and nodes stay the account-wide ones.
        QTest::newRow("one package chosen before keeps the sums")
            << QStringList{"A"} << "A"
            << ""
            << "A" << qint64(100) << "" << QStringList{"A1"};
        QTest::newRow("one package, stored choice elsewhere") << QStringList{"A"} << ""
                                                              << "B"
                                                              << "" << qint64(100) << "" << QStringList{"A1"};
        QTest::newRow("two, nothing chosen: the first") << both << ""
                                                        << ""
                                                        << "A" << qint64(100) << "A" << QStringList{"A1"};
        QTest::newRow("two, chosen this session") << both << "B"
                                                  << ""
                                                  << "B" << qint64(200) << "B" << QStringList{"B1"};
        // The stored choice "B" exists but is not consulted once a session choice is present, even
        // a missing one, so the first package is used.
        QTest::newRow("two, this session's choice gone: the first")
            << both << "Z"
            << "B"
            << "A" << qint64(100) << "A" << QStringList{"A1"};
        QTest::newRow("two, stored choice restored") << both << ""
                                                     << "B"
                                                     << "B" << qint64(200) << "B" << QStringList{"B1"};
        QTest::newRow("two, stored choice gone: the first") << both << ""
                                                            << "Z"
                                                            << "A" << qint64(100) << "A" << QStringList{"A1"};
        // No packages: nothing selected, traffic 0 and no nodes.
        QTest::newRow("none") << QStringList{} << ""
                              << ""
                              << "" << qint64(0) << "" << QStringList{};
    }
    void selectionDecidesTheAccountFigures() {
        QFETCH(QStringList, packages);
        QFETCH(QString, chosenThisSession);
        QFETCH(QString, storedChoice);
        QFETCH(QString, selected);
        QFETCH(qint64, traffic);
        QFETCH(QString, userUuid);
        QFETCH(QStringList, nodes);

        // Only the first two PackageChoice fields come from the table; the last two are left
        // empty.
        const AccountSnapshot snapshot =
            accountSnapshot(responseWith(packages),
                            {orNone(chosenThisSession), orNone(storedChoice), std::nullopt, std::nullopt});
        // An absent selection compares as an empty string, matching the table's "" for none.
        QCOMPARE(snapshot.selectedPackage ? snapshot.selectedPackage->uuid : QString(), selected);
        QCOMPARE(snapshot.user.transferEnable, traffic);
        QCOMPARE(snapshot.user.uuid, userUuid);
        QCOMPARE(snapshot.user.email, "one@tunvexa.example");
        QStringList names;
        for (const ServerNode& node : snapshot.nodes) names << node.name;
        QCOMPARE(names, nodes);
    }

    // Without a selection the name the session already shows stays; else the first package's stands for
    // the account.
    void packageNameWithoutSelection() {
        // With an empty choice, the one package's "package" text becomes the name; the third
        // PackageChoice field, when set, is kept instead.
        QCOMPARE(accountSnapshot(responseWith({"A"}), {}).packageName, std::optional<QString>("A plan"));
        const PackageChoice named{std::nullopt, std::nullopt, "Earlier", std::nullopt};
        QCOMPARE(accountSnapshot(responseWith({"A"}), named).packageName, std::optional<QString>("Earlier"));
    }
};

QTEST_GUILESS_MAIN(LoginResponseTest)
#include "test_login_response.moc"
