#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// How the connect button looks in each connection state: fill of the circle, ring, colour of the
// picture and label, glow and spin. The button's QML only draws what this says.
class PowerButtonModel : public QObject {
    Q_OBJECT
    // The connection state by its ordinal: disconnected, connecting, connected, disconnecting.
    Q_PROPERTY(int state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(qint64 durationMs READ durationMs WRITE setDurationMs NOTIFY durationChanged)
    Q_PROPERTY(bool isOn READ isOn NOTIFY stateChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
    Q_PROPERTY(QColor circleColor READ circleColor NOTIFY stateChanged)
    Q_PROPERTY(QColor ringColor READ ringColor NOTIFY stateChanged)
    Q_PROPERTY(bool ringIsArc READ ringIsArc NOTIFY stateChanged)
    Q_PROPERTY(QColor contentColor READ contentColor NOTIFY stateChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)

public:
    using QObject::QObject;

    int state() const { return state_; }
    void setState(int state);
    qint64 durationMs() const { return durationMs_; }
    void setDurationMs(qint64 ms);

    bool isOn() const;
    bool isConnecting() const;
    QColor circleColor() const;
    QColor ringColor() const;
    bool ringIsArc() const { return isConnecting(); }
    QColor contentColor() const;
    QString durationText() const;

signals:
    void stateChanged();
    void durationChanged();

private:
    int state_ = 0;
    qint64 durationMs_ = 0;
};
