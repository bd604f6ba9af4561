#pragma once

#include <QJsonObject>
#include <QString>

// GET `path` from the controller of the tunnel core the engine runs now, at the address and with the
// secret of the configuration file it wrote into the application-support directory. The answer's JSON
// object; empty when nothing answers within ten seconds or no tunnel core runs.
QJsonObject runningControllerGet(const QString& path);
