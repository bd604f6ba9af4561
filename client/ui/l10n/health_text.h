#pragma once

#include <QString>

#include "tunnel/health_check.h"

class AppLocalizations;

// A health check as the home tab and the tray's tooltip show it: the verdict's word in the language of
// `texts` and, when the request got through, its delay ("Stable · 84 ms", "较慢 · 1240 ms"). A server
// that failed and a core that did not answer both read "Not responding".
QString healthText(const AppLocalizations& texts, const HealthCheck& check);
