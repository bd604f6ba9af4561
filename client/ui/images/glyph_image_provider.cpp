/*
 * Draws named line icons as images for QML. Each name maps to path data on a 24-unit grid;
 * glyphSvg wraps those paths in a small SVG document in the requested colour, and the provider
 * renders it into a square transparent image. An image id is the name, a slash and eight hex
 * digits of colour, and an unknown name or bad colour gives a null image.
 */
#include "images/glyph_image_provider.h"

#include <QPainter>
#include <QSvgRenderer>
#include <unordered_map>

namespace {

// Path data on a 24-unit grid: strokes for outlines, fills for solid shapes (holes by the even-odd rule).
struct GlyphPaths {
    // Either may be null; a glyph with both gets a filled layer under an outline.
    const char* stroke;
    const char* fill;
};

// The gear is drawn as an outline and filled alike: a toothed ring around a round hole.
constexpr const char* kGear =
    "M9.92 4.48 L10.05 1.99 L13.95 1.99 L14.08 4.48 L15.84 5.21 L17.70 3.54 L20.46 6.30 "
    "L18.79 8.16 L19.52 9.92 L22.01 10.05 L22.01 13.95 L19.52 14.08 L18.79 15.84 L20.46 17.70 "
    "L17.70 20.46 L15.84 18.79 L14.08 19.52 L13.95 22.01 L10.05 22.01 L9.92 19.52 L8.16 18.79 "
    "L6.30 20.46 L3.54 17.70 L5.21 15.84 L4.48 14.08 L1.99 13.95 L1.99 10.05 L4.48 9.92 "
    "L5.21 8.16 L3.54 6.30 L6.30 3.54 L8.16 5.21 Z "
    "M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12 Z";

// Built once on first call; the keys view string literals, which live for the whole program.
const std::unordered_map<std::string_view, GlyphPaths>& glyphPaths() {
    static const std::unordered_map<std::string_view, GlyphPaths> paths = {
        {"home", {"M3.5 10.5 L12 3.5 L20.5 10.5 V20.5 H14.5 V14.5 H9.5 V20.5 H3.5 Z", nullptr}},
        {"home_filled", {nullptr, "M12 2.5 L2.5 10.4 V21.5 H9.5 V15 H14.5 V21.5 H21.5 V10.4 Z"}},
        {"document", {"M6 2.75 H14 L19.25 8 V21.25 H6 Z M14 2.75 V8 H19.25 M9 13 H16 M9 17 H16", nullptr}},
        {"document_filled",
         {nullptr, "M5 2 H14.5 L20.5 8 V22.5 H5 Z M8.5 12 H16.5 V14 H8.5 Z M8.5 16 H16.5 V18 H8.5 Z"}},
        {"gear", {kGear, nullptr}},
        {"gear_filled", {nullptr, kGear}},
        {"mail", {"M3 5.5 H21 V18.5 H3 Z M3.5 6.5 L12 12.75 L20.5 6.5", nullptr}},
        {"lock", {"M5 10.5 H19 V21 H5 Z M8 10.5 V7.5 A4 4 0 0 1 16 7.5 V10.5 M12 14.5 V17", nullptr}},
        {"eye",
         {"M2 12 C5 6 19 6 22 12 C19 18 5 18 2 12 Z M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12 Z", nullptr}},
        {"eye_off",
         {"M2 12 C5 6 19 6 22 12 C19 18 5 18 2 12 Z M15 12 A3 3 0 1 1 9 12 A3 3 0 1 1 15 12 Z "
          "M4 4 L20 20",
          nullptr}},
        {"error", {"M21 12 A9 9 0 1 1 3 12 A9 9 0 1 1 21 12 Z M12 7.5 V12.75 M12 16.4 V16.5", nullptr}},
        {"sparkle",
         {nullptr,
          "M10 4 C10.9 9.2 13.3 11.6 18.5 12.5 C13.3 13.4 10.9 15.8 10 21 C9.1 15.8 6.7 13.4 1.5 12.5 "
          "C6.7 11.6 9.1 9.2 10 4 Z M18.5 1.5 C18.9 3.7 19.8 4.6 22 5 C19.8 5.4 18.9 6.3 18.5 8.5 "
          "C18.1 6.3 17.2 5.4 15 5 C17.2 4.6 18.1 3.7 18.5 1.5 Z"}},
        {"chevron_up", {"M6 15 L12 9 L18 15", nullptr}},
        {"power", {"M12 2.5 V11.5 M6.7 5.8 A8 8 0 1 0 17.3 5.8", nullptr}},
        {"arrow_up", {"M12 19 V5 M6 11 L12 5 L18 11", nullptr}},
        {"arrow_down", {"M12 5 V19 M6 13 L12 19 L18 13", nullptr}},
        {"chevron_right", {"M9 6 L15 12 L9 18", nullptr}},
        {"check", {"M5 12.5 L10 17.5 L19 7", nullptr}},
        {"copy", {"M9 9 H20 V20 H9 Z M15 9 V4 H4 V15 H9", nullptr}},
        {"trash",
         {"M4 6.5 H20 M9.5 6.5 V3.5 H14.5 V6.5 M6 6.5 L7 20.5 H17 L18 6.5 M10 10.5 V16.5 M14 10.5 V16.5",
          nullptr}},
        {"person",
         {"M16 7.5 A4 4 0 1 1 8 7.5 A4 4 0 1 1 16 7.5 Z M4.5 21 C4.5 16.6 7.8 14 12 14 "
          "C16.2 14 19.5 16.6 19.5 21",
          nullptr}},
        {"logout", {"M10 3.5 H5 V20.5 H10 M15 7.5 L19.5 12 L15 16.5 M19.5 12 H9.5", nullptr}},
        {"gauge",
         {"M4 18 A9 9 0 1 1 20 18 M12 14 L16 9", "M13.5 14 A1.5 1.5 0 1 1 10.5 14 A1.5 1.5 0 1 1 13.5 14 Z"}},
        {"megaphone",
         {"M19 8.5 C20.7 10.2 20.7 13.8 19 15.5",
          "M2.5 9 H7 L16 4 V20 L7 15 H2.5 Z M6 15.5 H9.5 L10.5 21 H7.5 Z"}},
    };
    return paths;
}

// Writes the colour as rgb(r,g,b) in decimal; alpha is left out here and written as a separate
// opacity.
QByteArray svgPaint(const QColor& colour) {
    return QByteArray("rgb(") + QByteArray::number(colour.red()) + ',' + QByteArray::number(colour.green()) +
           ',' + QByteArray::number(colour.blue()) + ')';
}

}  // namespace

QByteArray glyphSvg(const QString& name, const QColor& colour) {
    // The temporary std::string converts to the string_view key for the lookup only.
    const auto found = glyphPaths().find(name.toStdString());
    // An unknown name or an invalid colour gives an empty document, which the provider turns into
    // a null image.
    if (found == glyphPaths().end() || !colour.isValid()) return {};
    // The alpha goes into fill-opacity and stroke-opacity, since rgb() carries none.
    const QByteArray paint = svgPaint(colour), opacity = QByteArray::number(colour.alphaF());
    QByteArray body;
    // The fill comes first so an outline in the same glyph is painted over it; even-odd cuts holes
    // such as the gear's centre.
    if (found->second.fill)
        body += QByteArray("<path d=\"") + found->second.fill + "\" fill=\"" + paint + "\" fill-opacity=\"" +
                opacity + "\" fill-rule=\"evenodd\"/>";
    // Outlines are 2 grid units wide with round ends and corners, and get no fill.
    if (found->second.stroke)
        body += QByteArray("<path d=\"") + found->second.stroke + "\" fill=\"none\" stroke=\"" + paint +
                "\" stroke-opacity=\"" + opacity +
                "\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
    // The viewBox matches the 24-unit grid, so the renderer scales the paths to whatever image
    // size it draws into.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">" + body + "</svg>";
}

GlyphImageProvider::GlyphImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage GlyphImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Splits at the first slash: "check/ff2a7de1" gives name "check" and colour text "ff2a7de1".
    const QString name = id.section('/', 0, 0), hex = id.section('/', 1);
    // Qt reads eight hex digits as #AARRGGBB; any other length gives an invalid colour and so a
    // null image.
    const QColor colour = hex.size() == 8 ? QColor::fromString(u'#' + hex) : QColor();
    const QByteArray svg = glyphSvg(name, colour);
    QImage picture;
    if (!svg.isEmpty()) {
        // Square, with the larger requested side: a request of 20x32 draws 32x32; no request draws
        // 24x24, one pixel per grid unit.
        const int pixels =
            requestedSize.isEmpty() ? 24 : std::max(requestedSize.width(), requestedSize.height());
        picture = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before the glyph is drawn.
        picture.fill(Qt::transparent);
        QSvgRenderer renderer(svg);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Renders onto the whole image, scaling the 24-unit viewBox to the side chosen above.
        renderer.render(&painter);
    }
    // Reports the size actually drawn, which is empty for a null image.
    if (size) *size = picture.size();
    return picture;
}
