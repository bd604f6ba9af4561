#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QStringList>

// The soft shadow under every white card.
struct CardShadow {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(qreal offsetX MEMBER offsetX CONSTANT)
    Q_PROPERTY(qreal offsetY MEMBER offsetY CONSTANT)
    Q_PROPERTY(qreal blurRadius MEMBER blurRadius CONSTANT)
public:
    QColor color;
    qreal offsetX = 0;
    qreal offsetY = 0;
    qreal blurRadius = 0;
    bool operator==(const CardShadow&) const = default;
};

// The look of every white card: fill, rounded corners and the card shadow.
struct CardDecoration {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(qreal radius MEMBER radius CONSTANT)
    Q_PROPERTY(CardShadow shadow MEMBER shadow CONSTANT)
public:
    QColor color;
    qreal radius = 0;
    CardShadow shadow;
    bool operator==(const CardDecoration&) const = default;
};

// The one light theme of the window and the colours that carry meaning on every screen. QML reads it as
// the singleton `AppTheme`; start-up applies the typeface and the palette to the whole application.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Palette
    Q_PROPERTY(QColor brand READ brand CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor hint READ hint CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor divider READ divider CONSTANT)
    Q_PROPERTY(QColor schemeError READ schemeError CONSTANT)

    // App bar, bottom navigation bar, buttons, dividers
    Q_PROPERTY(QColor appBarBackground READ background CONSTANT)
    Q_PROPERTY(qreal appBarTitleSize READ appBarTitleSize CONSTANT)
    Q_PROPERTY(QColor navigationBarBackground READ surface CONSTANT)
    Q_PROPERTY(QColor navigationSelected READ brand CONSTANT)
    Q_PROPERTY(QColor navigationUnselected READ hint CONSTANT)
    Q_PROPERTY(qreal navigationLabelSize READ navigationLabelSize CONSTANT)
    Q_PROPERTY(qreal buttonRadius READ buttonRadius CONSTANT)
    Q_PROPERTY(qreal buttonLabelSize READ buttonLabelSize CONSTANT)
    Q_PROPERTY(QColor textButtonForeground READ brand CONSTANT)
    Q_PROPERTY(qreal dividerThickness READ dividerThickness CONSTANT)
    // Weight of every semibold text (titles, labels).
    Q_PROPERTY(int semiBold READ semiBold CONSTANT)

    // Typeface
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)

    // Cards
    Q_PROPERTY(CardShadow cardShadow READ cardShadow CONSTANT)
    Q_PROPERTY(CardDecoration cardDecoration READ cardDecoration CONSTANT)

    // Generated pictures (flags, glyphs) are drawn at this many pixels per point. Read once: a binding to
    // `Screen` per picture connects every list row to the screen, and thousands of rows made the list's
    // teardown quadratic.
    Q_PROPERTY(qreal pictureScale READ pictureScale CONSTANT)

public:
    using QObject::QObject;

    // A colour as generated picture ids spell it: AARRGGBB hex without the "#", which would start a
    // fragment in the picture's address.
    Q_INVOKABLE static QString pictureColour(const QColor& colour) {
        return colour.name(QColor::HexArgb).mid(1);
    }

    static QColor brand() { return QColor::fromRgba(0xFF369BD7); }
    static QColor background() { return QColor::fromRgba(0xFFF5F5F5); }
    static QColor surface() { return QColor::fromRgba(0xFFFFFFFF); }
    static QColor primaryText() { return QColor::fromRgba(0xFF000000); }
    static QColor secondaryText() { return QColor::fromRgba(0xFF777777); }
    static QColor hint() { return QColor::fromRgba(0xFFAAAAAA); }
    static QColor error() { return QColor::fromRgba(0xFFE53935); }
    static QColor warning() { return QColor::fromRgba(0xFFFF9800); }
    static QColor divider() { return QColor::fromRgba(0xFFEEEEEE); }
    // The error colour of the colour scheme (standard controls); screens use `error`.
    static QColor schemeError() { return QColor::fromRgba(0xFFB00020); }

    static qreal appBarTitleSize() { return 20; }
    static qreal navigationLabelSize() { return 11; }
    static qreal buttonRadius() { return 16; }
    static qreal buttonLabelSize() { return 16; }
    static qreal dividerThickness() { return 1; }
    static int semiBold() { return QFont::DemiBold; }

    // "Sora" first; the next families supply the Chinese glyphs: PingFang SC on macOS, Noto Sans CJK SC
    // on Linux, both with real bold weights so that semibold Chinese titles do not fall back to regular;
    // WenQuanYi Micro Hei, one weight only, where neither is installed.
    static QString fontFamily() { return "Sora"; }
    static QStringList fontFamilies() {
        return {"Sora", "PingFang SC", "Heiti SC", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
    }

    // The highest ratio of the machine's screens, so a picture stays sharp whichever screen shows it.
    static qreal pictureScale();

    static CardShadow cardShadow();
    static CardDecoration cardDecoration();

    // The application-wide typeface and the light palette of the standard controls.
    static QFont lightThemeFont();
    static QPalette lightThemePalette();
};
