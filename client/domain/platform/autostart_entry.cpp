/*
 * Installs, checks and removes a desktop autostart entry file. forCurrentUser picks the entry path
 * and this program's path; install writes entryText atomically, and isInstalled reads the file
 * back, treating an entry the desktop switched off as absent. entryText builds the Exec line with
 * execArgument, which adds shell-style quoting and then the string-value escapes of stringValue.
 */
#include "platform/autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "core/app_error.h"

namespace {

QString configHome() {
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured)) return configured;
    return QDir::homePath() + QStringLiteral("/.config");
}

// A key's value with the case the desktop writes it in (the keys are case-sensitive).
bool hasLine(const QStringList& lines, const QString& key, const QString& value) {
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // A line without '=' or starting with it is skipped; spaces around key and value do not
        // matter, case does.
        if (equals > 0 && line.left(equals).trimmed() == key && line.mid(equals + 1).trimmed() == value)
            return true;
    }
    return false;
}

}  // namespace

AutostartEntry AutostartEntry::forCurrentUser() {
    return {configHome() + QStringLiteral("/autostart/tunvexa.desktop"),
            QCoreApplication::applicationFilePath()};
}

AutostartEntry::AutostartEntry(QString entryPath, QString programPath)
    : entryPath_(std::move(entryPath)), programPath_(std::move(programPath)) {}

bool AutostartEntry::isInstalled() const {
    QFile file(entryPath_);
    // A missing or unreadable entry counts as not installed.
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    return !hasLine(lines, QStringLiteral("Hidden"), QStringLiteral("true")) &&
           !hasLine(lines, QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("false"));
}

void AutostartEntry::install() const {
    const QString directory = QFileInfo(entryPath_).absolutePath();
    if (!QDir().mkpath(directory)) throw AppError("Cannot make the folder " + directory);
    // QSaveFile writes to a temporary file and replaces the entry only at commit, so a failed
    // write leaves the old entry intact.
    QSaveFile file(entryPath_);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(programPath_).toUtf8()) < 0 ||
        !file.commit())
        throw AppError("Cannot write " + entryPath_ + ": " + file.errorString());
}

void AutostartEntry::remove() const {
    QFile file(entryPath_);
    // An absent file is no error, so removing twice succeeds.
    if (file.exists() && !file.remove())
        throw AppError("Cannot remove " + entryPath_ + ": " + file.errorString());
}

QString AutostartEntry::entryText(const QString& programPath) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tunvexa\n"
               "Comment=Starts Tunvexa in the tray at login\n"
               "Exec=%1 %2\n"
               "TryExec=%3\n"
               "Icon=com.tunvexa.client\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(programPath), kStartMinimizedArgument, stringValue(programPath));
}

QString AutostartEntry::execArgument(const QString& argument) {
    // Inside double quotes only ", `, $ and \ are escaped with a backslash; outside, any reserved
    // character calls for the quotes. Then the string value's own escapes, and a literal % is written
    // %% so it is no field code.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is quoted too, so it stays one (empty) argument.
    const bool quote = argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                         [](QChar c) { return reserved.contains(c); });
    QString quoted;
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) quoted += u'\\';
        quoted += c;
    }
    if (quote) quoted = u'"' + quoted + u'"';
    // Example: a$b holds a reserved character, so it becomes "a\$b" in quotes, and stringValue
    // then doubles the backslash to "a\\$b"; a % would become %%.
    return stringValue(quoted).replace(u'%', QStringLiteral("%%"));
}

QString AutostartEntry::stringValue(const QString& text) {
    // Backslashes are doubled first, so the backslashes of the \n, \t and \r escapes added after
    // are not doubled.
    return QString(text)
        .replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"))
        .replace(u'\r', QStringLiteral("\\r"));
}
