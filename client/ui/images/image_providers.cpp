#include "ui/image_providers.h"

#include <QQmlEngine>

#include "ui/flag_image_provider.h"
#include "ui/glyph_image_provider.h"
#include "ui/shadow_image_provider.h"

void addImageProviders(QQmlEngine& engine) {
    engine.addImageProvider("shadow", new ShadowImageProvider);
    engine.addImageProvider("flag", new FlagImageProvider);
    engine.addImageProvider("glyph", new GlyphImageProvider);
}
