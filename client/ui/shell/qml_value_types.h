#pragma once

#include <QtQml/qqml.h>
#include <QList>

#include "account/announcement.h"
#include "account/vpn_package.h"

// The domain's values that screens read, as value types of the module Tunvexa: QML reads their
// properties (`announcement.title`, `selectedPackage.uuid`) and hands them on, but makes none of its
// own. Declared here, on the domain's own types, since the domain library knows nothing of QML.

struct AnnouncementValueType {
    Q_GADGET
    QML_FOREIGN(Announcement)
    QML_VALUE_TYPE(announcement)
};

// A list of announcements reads in QML as an array of them: `announcements.length`, `announcements[0]`.
struct AnnouncementListValueType {
    Q_GADGET
    QML_FOREIGN(QList<Announcement>)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(Announcement)
};

struct VpnPackageValueType {
    Q_GADGET
    QML_FOREIGN(VpnPackage)
    QML_VALUE_TYPE(vpnPackage)
};
