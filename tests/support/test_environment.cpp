/*
 * Saves XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR, and points them at fresh directories under one
 * temporary root for the object's lifetime. The destructor puts the saved values back.
 */
#include "test_environment.h"

#include <QDir>

TestEnvironment::TestEnvironment()
    : savedConfig_(qgetenv("XDG_CONFIG_HOME")),
      savedData_(qgetenv("XDG_DATA_HOME")),
      savedTmp_(qgetenv("TMPDIR")) {
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    QDir().mkpath(tmpDir());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("TMPDIR", tmpDir().toUtf8());
}

TestEnvironment::~TestEnvironment() {
    auto restore = [](const char* name, const QByteArray& value) {
        // qgetenv gives a null array for an unset variable, so that variable is unset again
        // instead of being set empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_CONFIG_HOME", savedConfig_);
    restore("XDG_DATA_HOME", savedData_);
    restore("TMPDIR", savedTmp_);
}
