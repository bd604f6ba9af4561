#include "shell/qml_services.h"

#include <QQmlEngine>

namespace {

// The engine's dynamic property that carries the set.
constexpr char kProperty[] = "tunvexaQmlServices";

}  // namespace

void QmlServices::provideTo(QQmlEngine& engine) const {
    engine.setProperty(kProperty, QVariant::fromValue(*this));
}

QmlServices QmlServices::of(const QQmlEngine* engine) {
    return engine ? engine->property(kProperty).value<QmlServices>() : QmlServices{};
}
