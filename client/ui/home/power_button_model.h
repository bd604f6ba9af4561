#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "home/connection_state.h"
#include "l10n/app_localizations.h"

// How the connect button looks and reads in each connection state: fill of the circle, ring, colour
// of the picture and label, the label and the status line, the spin, and the connected time. The
// button's QML only draws what this says.
class PowerButtonModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ConnectionState::Value state READ state WRITE setState NOTIFY stateChanged)
    // Whole milliseconds, held as a QML number (QML has no 64-bit integer type).
    Q_PROPERTY(double durationMs READ durationMs WRITE setDurationMs NOTIFY durationChanged)
    Q_PROPERTY(AppLocalizations* l10n READ l10n WRITE setL10n NOTIFY l10nChanged)

    Q_PROPERTY(bool isOn READ isOn NOTIFY stateChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
    Q_PROPERTY(QColor circleColor READ circleColor NOTIFY stateChanged)
    Q_PROPERTY(QColor ringColor READ ringColor NOTIFY stateChanged)
    Q_PROPERTY(bool ringIsArc READ ringIsArc NOTIFY stateChanged)
    Q_PROPERTY(QColor contentColor READ contentColor NOTIFY stateChanged)
    Q_PROPERTY(QString label READ label NOTIFY textsChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY textsChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)

public:
    using QObject::QObject;

    ConnectionState::Value state() const { return state_; }
    void setState(ConnectionState::Value state);
    double durationMs() const { return durationMs_; }
    void setDurationMs(double ms);
    AppLocalizations* l10n() const { return l10n_; }
    void setL10n(AppLocalizations* l10n);

    bool isOn() const;
    bool isConnecting() const;
    QColor circleColor() const;
    QColor ringColor() const;
    bool ringIsArc() const { return isConnecting(); }
    QColor contentColor() const;
    QString label() const;
    QString statusText() const;
    QString durationText() const;

signals:
    void stateChanged();
    void durationChanged();
    void l10nChanged();
    void textsChanged();

private:
    ConnectionState::Value state_ = ConnectionState::Disconnected;
    double durationMs_ = 0;
    QPointer<AppLocalizations> l10n_;
};
