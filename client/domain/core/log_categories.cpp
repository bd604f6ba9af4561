/*
 * Defines the client's logging categories and logAt, which picks the QMessageLogger stream for a
 * level known only at run time.
 */
#include "core/log_categories.h"

Q_LOGGING_CATEGORY(lcMain, "tunvexa.main")
Q_LOGGING_CATEGORY(lcSystem, "tunvexa.system")
Q_LOGGING_CATEGORY(lcAccount, "tunvexa.account")
Q_LOGGING_CATEGORY(lcSettings, "tunvexa.settings")
Q_LOGGING_CATEGORY(lcNodes, "tunvexa.nodes")
Q_LOGGING_CATEGORY(lcTunnel, "tunvexa.tunnel")
Q_LOGGING_CATEGORY(lcHelper, "tunvexa.helper")
Q_LOGGING_CATEGORY(lcUi, "tunvexa.ui")

void logAt(const QLoggingCategory& category, QtMsgType level, const QString& line) {
    // A default-constructed logger has no file, line or function, so these messages carry only
    // their category as context.
    const QMessageLogger logger;
    switch (level) {
        case QtDebugMsg:
            logger.debug(category).noquote() << line;
            return;
        case QtInfoMsg:
            logger.info(category).noquote() << line;
            return;
        case QtWarningMsg:
            logger.warning(category).noquote() << line;
            return;
        case QtCriticalMsg:
        // A fatal level is written as critical, so logging it never aborts the program.
        case QtFatalMsg:
            logger.critical(category).noquote() << line;
            return;
    }
}
