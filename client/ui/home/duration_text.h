#pragma once

#include <QString>

// Connected time as hours:minutes:seconds, hours not wrapped and at least two digits ("100:00:00").
QString formatDuration(qint64 milliseconds);
