#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The stand-in tunnel core built with the tests (tests/fixtures/standin_singbox): where it is, how to put
// it where the engine looks for it, and how to steer it through its knob file.
class StandInTunnelCore {
public:
    static QString executable();

    // Links the stand-in as `directory`/sing-box (the engine's last search place) and writes the two
    // rule-set files the fixture documents name.
    static void installInto(const QString& directory);
    // Writes the two rule-set files (made when missing), as the engine's assets or beside the core.
    static void writeRuleSets(const QString& directory);

    // Replaces the knob file next to the configuration file the engine writes into `directory`.
    static void setKnobs(const QString& directory, const QJsonObject& knobs);

    // A configuration document from tests/fixtures/tunnel_configs.
    static QString configText(const QString& name = "selector_three_nodes.json");

    // Lines "METHOD PATH" of the requests the stand-in saw, when the knob "request_log" names `path`.
    static QStringList requests(const QString& path);
};
