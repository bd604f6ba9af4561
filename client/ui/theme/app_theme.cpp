/*
 * Builds the theme values that need more than a constant: the cached picture scale, the card
 * shadow and decoration, and the application font and palette built from AppTheme's colours.
 */
#include "theme/app_theme.h"

#include <QGuiApplication>

qreal AppTheme::pictureScale() {
    // Computed once per process, on the first call; a call made before the QGuiApplication exists
    // caches 1.0 for good.
    static const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return scale;
}

CardShadow AppTheme::cardShadow() {
    // Black at 6% opacity, dropped 8 down with no sideways shift, and blurred over 12.
    return CardShadow{QColor::fromRgbF(0, 0, 0, 0.06f), 0, 8, 12};
}

CardDecoration AppTheme::cardDecoration() {
    return CardDecoration{surface(), 16, cardShadow()};
}

QFont AppTheme::lightThemeFont() {
    QFont font(fontFamily());
    // The family list takes precedence, so Sora is tried first and the later families supply the
    // glyphs it lacks.
    font.setFamilies(fontFamilies());
    return font;
}

QPalette AppTheme::lightThemePalette() {
    // The same palette in every colour group, so that no system dark mode leaks into the window.
    QPalette palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, background());
        palette.setColor(group, QPalette::WindowText, primaryText());
        palette.setColor(group, QPalette::Base, surface());
        palette.setColor(group, QPalette::AlternateBase, background());
        palette.setColor(group, QPalette::Text, primaryText());
        palette.setColor(group, QPalette::PlaceholderText, hint());
        palette.setColor(group, QPalette::Button, brand());
        palette.setColor(group, QPalette::ButtonText, surface());
        palette.setColor(group, QPalette::Highlight, brand());
        palette.setColor(group, QPalette::HighlightedText, surface());
        palette.setColor(group, QPalette::Link, brand());
        palette.setColor(group, QPalette::Mid, divider());
        palette.setColor(group, QPalette::ToolTipBase, surface());
        palette.setColor(group, QPalette::ToolTipText, primaryText());
    }
    // Set after the loop so these entries override what it set; disabled text turns the hint grey.
    palette.setColor(QPalette::Disabled, QPalette::Text, hint());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, hint());
    return palette;
}
