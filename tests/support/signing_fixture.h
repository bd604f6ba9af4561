#pragma once

#include <QString>
#include <QTemporaryDir>

// Development signing material made for one test run with tools/signing/dev-signing: a trusted anchor with
// a certificate of the test team and one of another team, and a second, untrusted anchor with a
// certificate that also names the test team.
class SigningFixture {
public:
    enum class Signer { team, otherTeam, otherAnchor };

    static constexpr const char* teamId = "TESTTEAM01";
    static constexpr const char* otherTeamId = "OTHERTEAM2";

    SigningFixture();

    // False when the material could not be made (the reason went to the test log).
    bool ready() const { return ready_; }
    QString trustAnchor() const { return dir_.filePath("trusted/trust-anchor.pem"); }

    // Writes `<executable>.sig` signed by `signer` over `digest` (an OpenSSL digest name).
    bool sign(const QString& executable, Signer signer, const QString& digest = "sha256") const;
    // Copies `executable` into the fixture directory as `name` (unsigned) and answers the copy's path.
    QString copy(const QString& executable, const QString& name) const;

private:
    bool run(const QStringList& arguments) const;

    QTemporaryDir dir_;
    bool ready_ = false;
};
