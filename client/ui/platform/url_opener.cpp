/*
 * Hands the address to QDesktopServices::openUrl and ignores whether anything opened.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

void openInBrowser(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
