#pragma once

class QQuickWindow;

// Shows `window` so that it appears with its first frame rather than as an empty box that fills in: it
// is mapped fully transparent and made opaque once that frame has been presented. Where the window
// system ignores window opacity, the window simply appears at once.
void showAfterFirstFrame(QQuickWindow& window);
