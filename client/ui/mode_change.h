#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "services/settings_service.h"
#include "services/subscription_service.h"
#include "services/vpn_service.h"

// The VPN mode card's choice ("smart", anything else is global): the mode is stored for the next
// connection; a connection up or under way is switched in place, and when that fails it is started again
// with the selected server in the new mode. Storing the mode is not waited for.
QCoro::Task<void> changeRoutingMode(SettingsService& settings, VpnService& vpn,
                                    SubscriptionService& subscription, QString value);
