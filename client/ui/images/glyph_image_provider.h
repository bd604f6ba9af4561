#pragma once

#include <QByteArray>
#include <QColor>
#include <QQuickImageProvider>

// The interface's small line pictures (house, document, gear, mail, lock, eye, ...) as SVG on a 24-unit
// grid in one colour; empty for a name it does not know or an invalid colour.
QByteArray glyphSvg(const QString& name, const QColor& colour);

// Draws a line picture into a square of the size asked for (24 pixels when none is asked).
// Picture id: "<name>/<colour as AARRGGBB hex>", for example "mail/ff9e9e9e". An unknown name gives a null
// picture.
class GlyphImageProvider : public QQuickImageProvider {
public:
    GlyphImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
