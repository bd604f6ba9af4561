#pragma once

#include <QString>

// Whether the client starts when the user logs in to the desktop, and how it is written down there.
//
// On Linux (here) that is an XDG autostart entry, $XDG_CONFIG_HOME/autostart/tunvexa.desktop, that
// starts this program with the start-minimised argument: the window stays hidden and the tray icon
// shows. Its TryExec names the program too, so that once the client is removed desktops skip the entry
// instead of running a program that is not there. The desktop may switch an entry off without deleting it
// (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false); such an entry counts as not installed.
// docs/macos.md says what the same interface does on macOS.
class AutostartEntry {
public:
    // The argument that starts the client with its window hidden behind the tray icon.
    static inline const QString kStartMinimizedArgument = QStringLiteral("--minimized");

    // The entry of the user running this process, starting this very program: under XDG_CONFIG_HOME,
    // or ~/.config when that is unset, empty or not an absolute path.
    static AutostartEntry forCurrentUser();

    AutostartEntry(QString entryPath, QString programPath);

    QString entryPath() const { return entryPath_; }

    // The entry file exists and the desktop has not switched it off.
    bool isInstalled() const;
    // Writes the entry afresh (making its directory when needed); raises AppError when it cannot.
    void install() const;
    // Removes the entry; one that is not there is fine. Raises AppError when it cannot be removed.
    void remove() const;

    // The text of the entry that starts `programPath` minimised.
    static QString entryText(const QString& programPath);
    // `argument` as one argument of a desktop entry's Exec key, quoted and escaped as the Desktop Entry
    // Specification asks, including the escapes of the key's string value.
    static QString execArgument(const QString& argument);
    // `text` as a value of type string (TryExec's): every backslash doubled, and a newline, tab or
    // carriage return written as \n, \t, \r.
    static QString stringValue(const QString& text);

private:
    QString entryPath_;
    QString programPath_;
};
