#include "images/flag_image_provider.h"

#include <QPainter>
#include <QRegularExpression>

FlagImageProvider::FlagImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage FlagImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // Only a name of letters, never a path: the id is put into a resource name.
    static const QRegularExpression code("^[a-z]+$");
    const QImage flag = code.match(id).hasMatch() ? QImage(":/assets/flags/" + id + ".png") : QImage();
    QImage rounded;
    if (!flag.isNull()) {
        const QSize target =
            !requestedSize.isEmpty() ? flag.size().scaled(requestedSize, Qt::KeepAspectRatio) : flag.size();
        rounded = QImage(target, QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Filled as a brush rather than clipped: the painter smooths the edges of a fill, not of a clip.
        painter.setBrush(flag.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        const qreal radius = target.width() / 8.0;
        painter.drawRoundedRect(QRectF(QPointF(0, 0), target), radius, radius);
    }
    if (size) *size = rounded.size();
    return rounded;
}
