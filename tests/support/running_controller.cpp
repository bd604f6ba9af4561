#include "running_controller.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QtTest>
#include <memory>

#include "platform/app_paths.h"

// Reads the controller address and secret from the configuration file and sends one GET with a
// bearer token. It blocks on the event loop for up to ten seconds.
QJsonObject runningControllerGet(const QString& path) {
    QFile file(appSupportDirectory() + "/sing-box-config.json");
    // No configuration file means no core runs, answered with an empty object.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonObject clash =
        QJsonDocument::fromJson(file.readAll()).object()["experimental"].toObject()["clash_api"].toObject();
    QNetworkRequest request(QUrl("http://" + clash["external_controller"].toString() + path));
    request.setRawHeader("Authorization", "Bearer " + clash["secret"].toString().toUtf8());
    QNetworkAccessManager network;
    // No proxy, so a system proxy cannot come between the test and the loopback controller.
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // On timeout the reply is still deleted by the unique_ptr.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}
