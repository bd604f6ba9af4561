#pragma once

class QQmlEngine;

// Makes the interface's generated pictures available to `engine`: image://shadow/<id> (soft shadows)
// and image://flag/<code> (flags with rounded corners).
void addImageProviders(QQmlEngine& engine);
