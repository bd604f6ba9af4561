/*
 * Builds a shadow nine-patch in three stages. It paints an antialiased rounded square into an
 * 8-bit mask, blurs the mask with a Gaussian first along rows and then along columns, and tints
 * the coverage with one colour. The provider splits the id into corner, blur and colour and hands
 * them to renderShadowNinePatch. A part that fails to parse gives a null image, and an
 * out-of-range part gives one as well.
 */
#include "images/shadow_image_provider.h"

#include <QPainter>
#include <cmath>
#include <vector>

namespace {

// One separable Gaussian pass over an 8-bit mask, along rows (`horizontal`) or columns.
QImage blurPass(const QImage& mask, const std::vector<float>& kernel, bool horizontal) {
    // reach is the kernel's half-width, so a kernel of 2 * 12 + 1 = 25 weights reaches 12 pixels
    // each way. Samples past the edge are skipped, which acts as if transparent pixels lay beyond
    // the image.
    const int reach = int(kernel.size() / 2);
    QImage out(mask.size(), QImage::Format_Alpha8);
    for (int y = 0; y < mask.height(); ++y) {
        uchar* target = out.scanLine(y);
        for (int x = 0; x < mask.width(); ++x) {
            float sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int sx = horizontal ? x + k : x, sy = horizontal ? y : y + k;
                if (sx < 0 || sy < 0 || sx >= mask.width() || sy >= mask.height()) continue;
                sum += kernel[k + reach] * mask.constScanLine(sy)[sx];
            }
            // The weights sum to 1, so full coverage lands near 255. The clamp keeps float
            // rounding from pushing a sum past the byte range.
            target[x] = uchar(std::lround(std::min(sum, 255.0f)));
        }
    }
    return out;
}

}  // namespace

QImage renderShadowNinePatch(int cornerRadius, int blurRadius, const QColor& colour) {
    // The 256 cap bounds the picture side at 2 * 512 + 1 pixels and the kernel at 513 weights.
    if (!colour.isValid() || cornerRadius < 0 || blurRadius < 0 || cornerRadius > 256 || blurRadius > 256)
        return {};
    // For id 16/12 the side is 2 * (12 + 16) + 1 = 57. That is the square of 33 pixels plus a
    // 12-pixel margin on each side, which leaves room for the blur to spread.
    const int side = 2 * (blurRadius + cornerRadius) + 1;
    QImage mask(side, side, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // A square 2 * corner + 1 wide with radius corner leaves exactly one straight pixel on
        // each side, which becomes the stretchable middle row and column.
        painter.drawRoundedRect(QRectF(blurRadius, blurRadius, 2 * cornerRadius + 1, 2 * cornerRadius + 1),
                                cornerRadius, cornerRadius);
    }
    if (blurRadius > 0) {
        // The deviation the usual drop shadow uses for a blur radius.
        const float deviation = (blurRadius + 1) / 3.3333f;
        // The kernel has one weight per pixel of reach on each side plus the centre. The weights
        // are normalised to sum to 1 so that blurring keeps the overall coverage.
        std::vector<float> kernel(2 * blurRadius + 1);
        float total = 0;
        for (int k = -blurRadius; k <= blurRadius; ++k)
            total += kernel[k + blurRadius] = std::exp(-(k * k) / (2 * deviation * deviation));
        for (float& weight : kernel) weight /= total;
        // Two one-dimensional passes, rows and then columns, give the same result as one
        // two-dimensional Gaussian at far lower cost.
        mask = blurPass(blurPass(mask, kernel, true), kernel, false);
    }
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // The mask scales the colour's own alpha. For colour 0f000000, a mask value of 255
            // gives alpha 15 and a mask value of 128 gives 15 * 128 / 255 = 7 by integer division.
            const int alpha = colour.alpha() * mask.constScanLine(y)[x] / 255;
            // The image is premultiplied, so each pixel must be premultiplied before it is stored.
            line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), alpha));
        }
    }
    return shadow;
}

ShadowImageProvider::ShadowImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ShadowImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    const QStringList parts = id.split('/');
    bool cornerOk = false, blurOk = false;
    const int corner = parts.value(0).toInt(&cornerOk);
    const int blur = parts.value(1).toInt(&blurOk);
    const QString hex = parts.value(2);
    // Only eight hex digits are read, as #AARRGGBB. Any other length leaves an invalid QColor,
    // which renderShadowNinePatch rejects.
    const QColor colour = hex.size() == 8 ? QColor::fromString(u'#' + hex) : QColor();
    QImage image =
        parts.size() == 3 && cornerOk && blurOk ? renderShadowNinePatch(corner, blur, colour) : QImage();
    // The size out-parameter may be null, and it reports the real side rather than the requested
    // size.
    if (size) *size = image.size();
    return image;
}
