#pragma once

#include <QString>
#include <QtGlobal>

namespace Formatters {

// A byte count in B (no decimals) or in KB, MB or GB with two decimals, 1024-based; an exact halfway
// quotient rounds up ("1.13 KB" for 1152 bytes).
QString formatBytes(qint64 bytes);

}  // namespace Formatters
