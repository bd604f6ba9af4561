#include "startup.h"

#include "platform/window_control.h"

void setUpMainWindow(WindowControl& window) {
    const QSize size(404, 858);
    window.ensureInitialized();
    window.setMinimumSize(size);
    window.setMaximumSize(size);
    window.setSize(size);
    window.setMaximizable(false);
    window.setResizable(false);
    window.setPreventClose(true);
    window.setTitle("Tunvexa");
}
