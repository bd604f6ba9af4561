#pragma once

// Hands memory the allocator holds but no longer uses back to the system. A window hidden behind the
// tray releases its scene graph, but the allocator keeps the freed pages mapped until told otherwise.
void releaseFreeMemory();
