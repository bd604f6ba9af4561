#pragma once

#include <QByteArrayView>

// True when a buffer read from a netlink route socket holds a message that adds or removes a default
// route (destination length 0) of the main table, IPv4 or IPv6. Routes of other tables (the tunnel
// core's own policy table among them) and every other message are no change of the default network.
bool changesMainDefaultRoute(QByteArrayView buffer);
