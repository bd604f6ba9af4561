#pragma once

#include <QQuickImageProvider>

// The flag picture of a flag code (two letters, or "logoflag" for unrecognised servers) from the
// application's resources, scaled to the size asked
// for, with its corners rounded by an eighth of its width (4 pixels on the usual 32-pixel flag). Rounding
// here, once per picture, spares every flag on screen an offscreen masking pass. An unknown code gives
// a null picture, so the caller can show the letters instead.
class FlagImageProvider : public QQuickImageProvider {
public:
    FlagImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
