#pragma once

#include <QImage>
#include <QQuickImageProvider>

// The blurred shadow of a rounded rectangle as a nine-patch picture: the corners are the blurred
// corners, the one-pixel middle row and column stretch along the sides. Every shadow of one radius, blur
// and colour shares one picture, which costs a fraction of an offscreen blur pass per item.
//
// Picture id: "<corner radius>/<blur radius>/<colour as AARRGGBB hex>", for example "16/12/0f000000".
class ShadowImageProvider : public QQuickImageProvider {
public:
    ShadowImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// The nine-patch for one shadow: a picture 2 * (blur + corner) + 1 pixels square whose border on each side
// is blur + corner. A malformed colour, or radii out of 0..256, give a null picture.
QImage renderShadowNinePatch(int cornerRadius, int blurRadius, const QColor& colour);
