#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <map>

#include "core_release.h"

// Asks a tunnel-core binary for its release and build tags ("sing-box version") once, and remembers the
// answer for as long as the file at that path keeps its modification time.
class CoreReleaseCheck {
public:
    // What the document needs to run on the core at `executable`. Raises AppError when the binary does
    // not answer like sing-box; a release that cannot run the document comes back as `refusal`.
    [[nodiscard]] QCoro::Task<core_release::Fit> check(QString executable);

private:
    struct Known {
        QDateTime modified;
        core_release::Fit fit;
    };
    std::map<QString, Known> known_;
};
