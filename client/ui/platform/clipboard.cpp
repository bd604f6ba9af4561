/*
 * Sets the application clipboard's text, replacing whatever it held.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void putOnClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}
