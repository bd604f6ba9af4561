#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One candidate origin after its health check: how long it took to answer 200, or nothing when it did not.
struct EndpointCheck {
    QString origin;
    std::optional<qint64> elapsedMs;
};

// The fastest healthy origin, or nothing when none answered. Equal times keep the order of `checks`,
// which is the endpoint list's own order of preference.
std::optional<QString> fastestHealthy(const std::vector<EndpointCheck>& checks);

// The candidate origins of a deciphered endpoint-list document, possibly none; raises AppError when
// the text is not such a document. `url` names the list in the error.
QStringList readEndpointList(const QString& text, const QString& url);
