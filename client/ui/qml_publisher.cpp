#include "ui/qml_publisher.h"

#include <QtQml/qqml.h>

#include "ui/vpn_client_app_state.h"

void publishShell(VpnClientAppState* shell) {
    qmlRegisterSingletonInstance("Tunvexa", 1, 0, "Shell", shell);
}
