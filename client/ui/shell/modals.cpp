#include "shell/modals.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include "core/log_categories.h"

namespace {

// Where the module keeps the window's QML (see the module's resource prefix); files are named from there.
const QString kWindowQml = QStringLiteral("qrc:/qt-project.org/imports/Tunvexa/");

}  // namespace

QObject* Modals::openPackageSheet(QQuickItem* context) {
    return _open(context, "packages/PackageSheet.qml", {});
}

QObject* Modals::showAnnouncementDetail(QQuickItem* context, const Announcement& announcement) {
    return _open(context, "home/AnnouncementDetailDialog.qml",
                 {{"announcement", QVariant::fromValue(announcement)}});
}

QObject* Modals::_open(QQuickItem* context, const QString& file, const QVariantMap& properties) {
    QQmlContext* qmlContextOfCaller = context ? qmlContext(context) : nullptr;
    if (!qmlContextOfCaller) return nullptr;
    QQmlComponent component(qmlContextOfCaller->engine(), QUrl(kWindowQml + file));
    // Owned by `context` before its bindings run, so that it finds the window it opens over.
    QObject* object = component.beginCreate(qmlContextOfCaller);
    if (!object) {
        qCWarning(lcUi).noquote() << "[UI] " + file + ": " + component.errorString().trimmed();
        return nullptr;
    }
    object->setParent(context);
    component.setInitialProperties(object, properties);
    component.completeCreate();
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    QMetaObject::invokeMethod(object, "open");
    return object;
}
