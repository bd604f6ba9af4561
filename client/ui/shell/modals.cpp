#include "ui/modals.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include "core/console.h"

namespace {

// Where the module keeps its widgets (see the module's resource prefix).
const QString kWidgets = QStringLiteral("qrc:/qt-project.org/imports/Tunvexa/ui/widgets/");

}  // namespace

QObject* Modals::openPackageSheet(QQuickItem* context) {
    return open(context, "PackageSheet.qml", {});
}

QObject* Modals::showAnnouncementDetail(QQuickItem* context, const QVariantMap& announcement) {
    return open(context, "AnnouncementDetailDialog.qml", {{"announcement", announcement}});
}

QObject* Modals::open(QQuickItem* context, const QString& file, const QVariantMap& properties) {
    QQmlContext* qmlContextOfCaller = context ? qmlContext(context) : nullptr;
    if (!qmlContextOfCaller) return nullptr;
    QQmlComponent component(qmlContextOfCaller->engine(), QUrl(kWidgets + file));
    // Owned by `context` before its bindings run, so that it finds the window it opens over.
    QObject* object = component.beginCreate(qmlContextOfCaller);
    if (!object) {
        consoleLine("[UI] " + file + ": " + component.errorString().trimmed());
        return nullptr;
    }
    object->setParent(context);
    component.setInitialProperties(object, properties);
    component.completeCreate();
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    QMetaObject::invokeMethod(object, "open");
    return object;
}
