#pragma once

class WindowControl;

// Gives the main window its fixed shape: 404 × 858 logical pixels, neither resizable nor maximizable,
// a close button that does not close it, and the title "Tunvexa".
void setUpMainWindow(WindowControl& window);
