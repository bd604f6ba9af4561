/*
 * Builds development signing material in a temporary directory by running the dev-signing tool
 * once per step, and signs or copies executables with it. The constructor makes a trusted anchor
 * with two team certificates and an untrusted anchor with one. sign and copy rely on that layout,
 * so ready() should be checked before either is used.
 */
#include "signing_fixture.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

SigningFixture::SigningFixture() {
    const QString trusted = dir_.filePath("trusted");
    const QString untrusted = dir_.filePath("untrusted");
    // The && chain stops at the first failed step, which leaves ready_ false and skips the later
    // steps; an invalid temporary directory fails before any tool runs.
    ready_ = dir_.isValid() && run({"anchor", trusted}) &&
             run({"team", trusted, teamId, trusted + "/team"}) &&
             run({"team", trusted, otherTeamId, trusted + "/other-team"}) && run({"anchor", untrusted}) &&
             run({"team", untrusted, teamId, untrusted + "/team"});
}

bool SigningFixture::sign(const QString& executable, Signer signer, const QString& digest) const {
    // otherAnchor picks the untrusted anchor's certificate, which names the same team as `team`,
    // so only the anchor tells the two apart.
    const QString team = signer == Signer::team        ? "trusted/team"
                         : signer == Signer::otherTeam ? "trusted/other-team"
                                                       : "untrusted/team";
    return run({"sign", executable, dir_.filePath(team), digest});
}

QString SigningFixture::copy(const QString& executable, const QString& name) const {
    const QString target = dir_.filePath(name);
    // The old file is removed first because QFile::copy does not overwrite an existing target.
    QFile::remove(target);
    if (!QFile::copy(executable, target)) return {};
    // The source's permissions are copied as well, so the copy stays executable.
    QFile::setPermissions(target, QFile::permissions(executable));
    return target;
}

bool SigningFixture::run(const QStringList& arguments) const {
    QProcess process;
    process.start(QStringLiteral(TUNVEXA_SOURCE_DIR "/tools/signing/dev-signing"), arguments);
    // A run counts as failed if it is still going after 60 seconds, crashed, or exited nonzero;
    // its stderr is logged either way.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "dev-signing" << arguments << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}
