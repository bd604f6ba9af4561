/*
 * Signs a caller's AuthService into a test account server that this object owns. The server is
 * started with a scenario holding one account, whose login answers success with one package. The
 * account API is then pointed at the server, and only after that is the login run to completion.
 */
#include "signed_in_account.h"

#include <QCoro/QCoroTask>

#include "account/app_config.h"
#include "account/auth_service.h"

bool SignedInAccount::signIn(AuthService& auth) {
    const nlohmann::json package = {{"uuid", "uuid-signed-in"},
                                    {"package", "Standard"},
                                    {"traffic", 1000},
                                    {"usage", 10},
                                    {"nextDueDate", "2030-01-31"}};
    const nlohmann::json scenario = {
        {"accounts",
         {{{"email", kEmail},
           {"password", kPassword},
           {"response", {{"result", "success"}, {"email", kEmail}, {"package", {package}}}}}}}};
    // Nothing else is tried when the server does not come up; the server's own reason becomes this
    // object's error.
    if (!server_.start(scenario)) {
        error_ = server_.errorString();
        return false;
    }
    // This must come before the login, so that the login request reaches this server and not the
    // configured one.
    AppConfig::setApiBaseUrl(server_.origin());
    if (!QCoro::waitFor(auth.login(kEmail, kPassword))) {
        // When the service gives no message, the reason ends after the colon.
        error_ = "the login was refused: " + auth.errorMessage().value_or(QString());
        return false;
    }
    return true;
}
