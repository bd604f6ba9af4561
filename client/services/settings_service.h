#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "core/observable.h"
#include "models/proxy_mode.h"

class PreferenceStore;

// The two user settings that survive a restart: the interface language and the routing mode.
// A setter writes the store first and changes memory only when the write succeeded, so the two never
// disagree; a failed write raises AppError to the caller and notifies nobody.
class SettingsService : public Observable {
    Q_OBJECT
    Q_PROPERTY(QString localeCode READ localeCode NOTIFY changed)
    // "smart" or "global".
    Q_PROPERTY(QString routingMode READ routingModeName NOTIFY changed)

public:
    explicit SettingsService(PreferenceStore& store, QObject* parent = nullptr);

    // Loads both settings; does not notify (it runs before any screen exists).
    [[nodiscard]] QCoro::Task<void> initialize();

    // The language code exactly as stored ("zh", "en", or whatever text the store held).
    QString localeCode() const { return localeCode_; }
    ProxyMode routingMode() const { return routingMode_; }
    QString routingModeName() const { return proxyModeName(routingMode_); }

    [[nodiscard]] QCoro::Task<void> setLocale(QString code);
    [[nodiscard]] QCoro::Task<void> setRoutingMode(ProxyMode mode);

private:
    PreferenceStore& store_;
    QString localeCode_ = QStringLiteral("zh");
    ProxyMode routingMode_ = ProxyMode::smart;
};
