#pragma once

#include <QUrl>

// Opens a web address in the user's default browser without waiting and without looking at the result.
void openInBrowser(const QUrl& url);
