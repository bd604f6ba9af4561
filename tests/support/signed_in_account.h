#pragma once

#include <QString>

#include "account_server_process.h"

class AuthService;

// An account on a test account server of its own, for fixtures whose session has to be signed in: the
// controller refuses every connect while signed out. The server stops with this object.
class SignedInAccount {
public:
    static constexpr const char* kEmail = "signed-in@tunvexa.example";
    static constexpr const char* kPassword = "signed-in-pass";

    // Starts the server, points the account API at it and signs `auth` in; false, with the reason in
    // errorString(), when either fails.
    bool signIn(AuthService& auth);
    QString errorString() const { return error_; }

private:
    AccountServerProcess server_;
    QString error_;
};
