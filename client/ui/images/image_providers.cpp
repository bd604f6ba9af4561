#include "images/image_providers.h"

#include <QQmlEngine>

#include "images/flag_image_provider.h"
#include "images/glyph_image_provider.h"
#include "images/shadow_image_provider.h"

void addImageProviders(QQmlEngine& engine) {
    engine.addImageProvider("shadow", new ShadowImageProvider);
    engine.addImageProvider("flag", new FlagImageProvider);
    engine.addImageProvider("glyph", new GlyphImageProvider);
}
