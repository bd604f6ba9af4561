/*
 * Tests PowerButtonModel, which maps a connection state to the power button's colours, ring shape
 * and spinner, and, once given a localization table, to its label and status text. Colour and text
 * rows are compared with QTEST against the data columns of the same name. A signal spy counts
 * textsChanged when the language changes, and the connected time is formatted from milliseconds.
 */
#include <QSignalSpy>
#include <QtTest>

#include "home/power_button_model.h"
#include "l10n/app_localizations.h"

class PowerButtonModelTest : public QObject {
    Q_OBJECT
private slots:
    void lookByState_data() {
        QTest::addColumn<ConnectionState::Value>("state");
        QTest::addColumn<QColor>("circle");
        QTest::addColumn<QColor>("ring");
        QTest::addColumn<bool>("arc");
        QTest::addColumn<QColor>("content");
        QTest::addColumn<bool>("spinning");
        const QColor brand = QColor::fromRgba(0xFF369BD7), white(Qt::white),
                     grey = QColor::fromRgba(0xFFEEEEEE);
        // White at 30 percent opacity, the ring colour while connected.
        const QColor faintWhite = QColor::fromRgbF(1, 1, 1, 0.3f);
        // Disconnecting looks exactly like disconnected; only connecting shows the arc and spins.
        QTest::newRow("disconnected")
            << ConnectionState::Disconnected << white << grey << false << brand << false;
        QTest::newRow("connecting") << ConnectionState::Connecting << white << brand << true << brand << true;
        // Connected inverts the colours: a brand circle with white content.
        QTest::newRow("connected") << ConnectionState::Connected << brand << faintWhite << false << white
                                   << false;
        QTest::newRow("disconnecting")
            << ConnectionState::Disconnecting << white << grey << false << brand << false;
    }
    void lookByState() {
        QFETCH(ConnectionState::Value, state);
        PowerButtonModel model;
        model.setState(state);
        QTEST(model.circleColor(), "circle");
        QTEST(model.ringColor(), "ring");
        QTEST(model.ringIsArc(), "arc");
        QTEST(model.contentColor(), "content");
        QTEST(model.isConnecting(), "spinning");
    }

    void textsByStateAndLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<ConnectionState::Value>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("status");
        QTest::newRow("zh disconnected") << "zh" << ConnectionState::Disconnected << "连接"
                                         << "未连接";
        QTest::newRow("zh connecting") << "zh" << ConnectionState::Connecting << "连接中..."
                                       << "连接中...";
        QTest::newRow("zh connected") << "zh" << ConnectionState::Connected << "断开"
                                      << "已安全连接";
        QTest::newRow("zh disconnecting") << "zh" << ConnectionState::Disconnecting << "断开中..."
                                          << "断开中...";
        QTest::newRow("en disconnected") << "en" << ConnectionState::Disconnected << "Start"
                                         << "Not connected";
        QTest::newRow("en connecting") << "en" << ConnectionState::Connecting << "Connecting..."
                                       << "Connecting...";
        QTest::newRow("en connected") << "en" << ConnectionState::Connected << "Stop"
                                      << "Safely connected";
        // The disconnecting label "Stopping..." and status "Disconnecting..." differ, while for
        // connecting both read the same.
        QTest::newRow("en disconnecting") << "en" << ConnectionState::Disconnecting << "Stopping..."
                                          << "Disconnecting...";
    }
    void textsByStateAndLanguage() {
        QFETCH(QString, language);
        QFETCH(ConnectionState::Value, state);
        // The model receives a raw pointer from get(), so the table is declared before the model
        // and, as locals are destroyed in reverse order, outlives it.
        const auto table = lookupAppLocalizations(language);
        PowerButtonModel model;
        model.setL10n(table.get());
        model.setState(state);
        QTEST(model.label(), "label");
        QTEST(model.statusText(), "status");
    }

    void languageSwitchRenamesTheLabel() {
        const auto zh = lookupAppLocalizations(QStringLiteral("zh"));
        const auto en = lookupAppLocalizations(QStringLiteral("en"));
        PowerButtonModel model;
        model.setL10n(zh.get());
        // The spy starts after the first language is set, so it counts only the switch to English,
        // which must emit textsChanged exactly once.
        QSignalSpy texts(&model, &PowerButtonModel::textsChanged);
        model.setL10n(en.get());
        QCOMPARE(texts.count(), 1);
        QCOMPARE(model.label(), "Start");
    }

    void connectedTime() {
        PowerButtonModel model;
        // Before any duration is set, the text shows zero.
        QCOMPARE(model.durationText(), "00:00:00");
        // 100 hours plus 61 seconds: hours are not wrapped at 24 and take as many digits as
        // needed, giving 100:01:01.
        model.setDurationMs(qint64(100) * 3600 * 1000 + 61 * 1000);
        QCOMPARE(model.durationText(), "100:01:01");
    }
};

QTEST_GUILESS_MAIN(PowerButtonModelTest)
#include "test_power_button_model.moc"
