#pragma once

#include <QtNumeric>
#include <limits>

// a + b, held at the ends of qint64 where the exact sum does not fit. Byte counts summed from the account
// server's figures use it: two allowances near the top of the range must not overflow.
inline qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!qAddOverflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}
