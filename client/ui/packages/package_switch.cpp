/*
 * Checks a sheet row and hands its package to the connection controller's switch, detached, so
 * that failures are logged with the given prefix.
 */
#include "ui/package_switch.h"

#include "core/detached_task.h"
#include "ui/package_sheet_model.h"

bool PackageSwitch::switchTo(PackageSheetModel* packages, int row) {
    if (!packages || !controller_) return false;
    const VpnPackage* package = packages->packageAt(row);
    if (!package || packages->isSelectedRow(row)) return false;
    detach(controller_->switchPackage(*package), QStringLiteral("[UI] Package switch failed: "));
    return true;
}
