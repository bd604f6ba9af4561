/*
 * Builds the stop-request path from TMPDIR and writes "stop" to it, turning an AppError from the
 * write into a false result.
 */
#include "tunnel/engine/stop_request_file.h"

#include "core/app_error.h"
#include "platform/owner_only_file.h"

QString stopRequestFilePath() {
    const QString tmp = qEnvironmentVariable("TMPDIR");
    return (tmp.isEmpty() ? QStringLiteral("/tmp/") : tmp) + QStringLiteral("whm-stop");
}

bool writeStopRequestFile() {
    try {
        writeOwnerOnlyFile(stopRequestFilePath(), QByteArrayLiteral("stop"));
        return true;
    } catch (const AppError&) {
        return false;
    }
}
