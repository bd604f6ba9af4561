#pragma once

#include <QString>
#include <QTemporaryDir>

// Moves every per-user location the client touches (preference file, application-support directory,
// temporary directory of the stop-request file) into a fresh temporary directory while the object
// lives, and restores the previous environment afterwards.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString root() const { return dir_.path(); }
    QString configHome() const { return dir_.path() + "/config"; }
    QString dataHome() const { return dir_.path() + "/data"; }
    QString tmpDir() const { return dir_.path() + "/tmp/"; }

    // Path of a file inside the temporary root.
    QString file(const QString& name) const { return dir_.path() + "/" + name; }

private:
    QTemporaryDir dir_;
    QByteArray savedConfig_, savedData_, savedTmp_;
};
