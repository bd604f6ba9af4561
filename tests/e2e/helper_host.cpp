/*
 * Signs this executable for the helper's team, starts the helper with the core and two rule sets
 * copied into its directory, prints where the helper lives as one JSON line, and runs the event
 * loop until standard input ends, then writes the helper's log to standard error.
 */
#include "helper_host.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>

#include "executable_copy.h"
#include "halvorn_process.h"
#include "json_line.h"
#include "signing_fixture.h"

int hostHelper(const QString& core, const QString& ruleSetDirectory) {
    SigningFixture signing;
    if (!signing.ready() ||
        !signing.sign(QCoreApplication::applicationFilePath(), SigningFixture::Signer::team)) {
        std::fputs("helper host: the signing material could not be made\n", stderr);
        return 1;
    }
    HalvornProcess helper({.teamId = SigningFixture::teamId, .trustAnchor = signing.trustAnchor()});
    // The helper hands the core the rule sets beside it, not the client's copies.
    bool installed = copyExecutable(core, helper.coreSlot());
    for (const QString& name : {QStringLiteral("geoip-cn.srs"), QStringLiteral("geosite-cn.srs")}) {
        QFile::remove(helper.coreDirectory() + "/" + name);
        installed =
            installed && QFile::copy(ruleSetDirectory + "/" + name, helper.coreDirectory() + "/" + name);
    }
    if (!installed || !helper.start()) {
        std::fputs("helper host: the helper did not start\n", stderr);
        return 1;
    }
    writeLine({{"socket", helper.socketPath()},
               {"state", helper.stateDirectory()},
               {"coreSlot", helper.coreSlot()},
               {"pid", helper.processId()}});

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[256];
        // The bytes read are thrown away; only end of file or a read error ends the loop.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            // Disabling the notifier keeps it from firing again on a descriptor that will stay
            // readable at end of file.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QCoreApplication::exec();
    // Stopping the helper ends the core it runs.
    for (const QString& line : helper.log()) std::fprintf(stderr, "%s\n", qPrintable(line));
    return 0;
}
