#pragma once

class QQmlEngine;

// Makes the interface's generated pictures available to `engine`: image://shadow/<id> (soft shadows),
// image://flag/<code> (flags with rounded corners) and image://glyph/<id> (line pictures).
void addImageProviders(QQmlEngine& engine);
