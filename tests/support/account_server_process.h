#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

// Runs tests/fixtures/account_server.py on a free port of 127.0.0.1 with a scenario, the envelope keys
// of DeliverableSettings::current(), and a log of the requests it saw. The scenario may be replaced
// while the server runs (it is read at every request). The server stops with this object, and on its own
// when the test process goes away.
class AccountServerProcess {
public:
    AccountServerProcess();
    ~AccountServerProcess();
    AccountServerProcess(const AccountServerProcess&) = delete;
    AccountServerProcess& operator=(const AccountServerProcess&) = delete;

    // False, with the reason in errorString(), when the server did not come up.
    bool start(const nlohmann::json& scenario);
    // Starts with a scenario file of tests/fixtures/account_scenarios/ or any other path.
    bool startWithFile(const QString& scenarioPath);
    void stop();

    void setScenario(const nlohmann::json& scenario);

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>", optionally followed by a path prefix that the scenario's "origins" know.
    QString origin(const QString& prefix = {}) const;
    // Every request answered or being answered, oldest first: objects with "method", "path", "query"
    // (raw) and "headers".
    nlohmann::json requests() const;
    void clearRequests();
    QString errorString() const { return error_; }

private:
    bool launch();

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};
