#include "ui/images/image_providers.h"

#include <QQmlEngine>

#include "ui/images/flag_image_provider.h"
#include "ui/images/glyph_image_provider.h"
#include "ui/images/shadow_image_provider.h"

void addImageProviders(QQmlEngine& engine) {
    engine.addImageProvider("shadow", new ShadowImageProvider);
    engine.addImageProvider("flag", new FlagImageProvider);
    engine.addImageProvider("glyph", new GlyphImageProvider);
}
