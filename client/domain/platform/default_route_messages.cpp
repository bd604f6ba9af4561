#include "platform/default_route_messages.h"

#ifdef Q_OS_LINUX
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace {

// The table a route message names: the attribute when present (tables above 255 have only that),
// else the header's byte.
unsigned routeTable(const nlmsghdr* header, const rtmsg* route) {
    unsigned table = route->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(quint32)) {
            quint32 value = 0;
            std::memcpy(&value, RTA_DATA(attribute), sizeof(value));
            table = value;
        }
    }
    return table;
}

}  // namespace

bool changesMainDefaultRoute(QByteArrayView buffer) {
    // The kernel aligns every message; a copy gives the headers their alignment whatever the caller's.
    alignas(nlmsghdr) char aligned[16384];
    if (buffer.size() > qsizetype(sizeof(aligned))) buffer = buffer.first(sizeof(aligned));
    std::memcpy(aligned, buffer.data(), buffer.size());
    int length = static_cast<int>(buffer.size());
    for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(aligned); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type != RTM_NEWROUTE && header->nlmsg_type != RTM_DELROUTE) continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
        if (route->rtm_dst_len == 0 && routeTable(header, route) == RT_TABLE_MAIN) return true;
    }
    return false;
}

#else

bool changesMainDefaultRoute(QByteArrayView) {
    return false;
}

#endif
