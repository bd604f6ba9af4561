/*
 * Tests registerPlatformFacilities and platformFacilities, where a facility is a name paired with
 * a check. A check that throws AppError is reported on the console under its name, and the checks
 * after it still run.
 */
#include <QtTest>

#include "console_capture.h"
#include "core/app_error.h"
#include "platform/platform_facilities.h"
#include "test_environment.h"

class PlatformFacilitiesTest : public QObject {
    Q_OBJECT

private slots:
    void aFailingFacilityIsNamedAndTheOthersStillRegister() {
        ConsoleCapture console;
        QStringList checked;
        // The second check throws, yet the third must still run; the order recorded in checked
        // shows all three ran in sequence.
        registerPlatformFacilities({
            {"first", [&] { checked << "first"; }},
            {"preference store",
             [&]() {
                 checked << "second";
                 throw AppError("the disk is full");
             }},
            {"third", [&] { checked << "third"; }},
        });
        const QStringList lines = console.lines();
        QCOMPARE(checked, QStringList({"first", "second", "third"}));
        // Only the failure prints; passing checks write nothing to the console.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(
            lines.first(),
            "[Main] The preference store facility failed to register: the disk is full. The application may "
            "not work as expected until this facility is removed.");
    }

    void theLocationsAndThePreferenceStoreServeInAFreshHome() {
        TestEnvironment environment;
        // Every other facility must pass in the fresh home that TestEnvironment sets up, and a
        // check that throws fails the test.
        for (const PlatformFacility& facility : platformFacilities()) {
            if (facility.name == "URL opener") continue;  // depends on what the machine has installed
            facility.check();
        }
    }
};

QTEST_GUILESS_MAIN(PlatformFacilitiesTest)
#include "test_platform_facilities.moc"
