#pragma once

#include <QString>

// Process-wide holder of the account server origin. It starts as the default origin of the settings
// of the deliverable; start-up replaces it with the result of endpoint discovery before any request.
class AppConfig {
public:
    static QString apiBaseUrl();
    static void setApiBaseUrl(const QString& origin);
    // apiBaseUrl followed by "/api.php".
    static QString whmcsApiUrl();
};
