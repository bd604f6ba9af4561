/*
 * Runs the QML suite, importing the app plugin statically, with QmlTestSetup.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "qml_test_setup.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

QUICK_TEST_MAIN_WITH_SETUP(tunvexa, QmlTestSetup)
