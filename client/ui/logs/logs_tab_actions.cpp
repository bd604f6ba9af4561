/*
 * Backs the logs tab's copy and clear buttons by delegating to the log service, treating a missing
 * or empty service as nothing to act on.
 */
#include "logs/logs_tab_actions.h"

#include "platform/clipboard.h"

void LogsTabActions::setService(LogService* service) {
    if (service == service_) return;
    service_ = service;
    emit serviceChanged();
}

bool LogsTabActions::copy() {
    if (!_hasEntries()) return false;
    putOnClipboard(service_->exportText());
    return true;
}

bool LogsTabActions::clearWanted() const {
    return _hasEntries();
}

void LogsTabActions::clear() {
    if (service_) service_->clear();
}
