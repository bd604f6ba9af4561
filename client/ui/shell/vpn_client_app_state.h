#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "l10n/app_localizations.h"

class SettingsService;
class WindowControl;

// The C++ side of the application shell: the text table of the language the settings ask for (swapped
// as a whole, so every visible text follows at once), and the slots that turn the window's close and
// minimize requests into hiding the window. QML reads it as the singleton `Shell`.
class VpnClientAppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppLocalizations* l10n READ localizations NOTIFY localizationsChanged)
    Q_PROPERTY(QString localeCode READ localeCode NOTIFY localizationsChanged)
    Q_PROPERTY(bool isChinese READ isChinese NOTIFY localizationsChanged)

public:
    explicit VpnClientAppState(QObject* parent = nullptr);
    ~VpnClientAppState() override;

    AppLocalizations* localizations() const { return localizations_.get(); }
    // The supported locale in use: "en" or "zh".
    QString localeCode() const { return localizations_->localeName(); }
    bool isChinese() const { return localeCode() == "zh"; }

    // The language code the settings hold; one the window has no texts for shows English.
    void setRequestedLocale(const QString& code);
    // Shows the language of `settings` now and after each of its notifications.
    void followLocaleOf(SettingsService& settings);

    // Connects the shell to the window's close and minimize requests until `detachWindow` or the shell
    // goes.
    void attachWindow(WindowControl* window);
    void detachWindow();

    // Both hide the window; the process, the connection and the tray icon stay.
    void onWindowClose();
    void onWindowMinimize();

    // Called once the root of the window has been built: the window may now be shown.
    void onFirstFrame();

signals:
    void localizationsChanged();

private:
    std::unique_ptr<AppLocalizations> localizations_;
    QPointer<WindowControl> window_;
    bool shown_ = false;
};
