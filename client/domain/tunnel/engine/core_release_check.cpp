/*
 * Runs the core binary with the argument "version" under a five-second limit, parses the output
 * into a release and build tags, and maps that to a Fit through core_release::fitFor. The result
 * is logged and cached per path together with the file's modification time.
 */
#include "tunnel/engine/core_release_check.h"

#include <QFileInfo>

#include "core/app_error.h"
#include "core/log_categories.h"
#include "tunnel/process_tools.h"

QCoro::Task<core_release::Fit> CoreReleaseCheck::check(QString executable) {
    const QDateTime modified = QFileInfo(executable).lastModified();
    // A cached Fit counts only while the modification time still matches; a binary replaced at the
    // same path is asked again.
    if (const auto found = known_.find(executable);
        found != known_.end() && found->second.modified == modified)
        co_return found->second.fit;
    // Arguments in named variables: GCC 12 mishandles temporaries passed to a coroutine.
    const QStringList args{QStringLiteral("version")};
    const std::chrono::milliseconds limit = std::chrono::seconds(5);
    const auto answer = co_await ProcessTools::output(executable, args, limit);
    const auto build = core_release::parseVersionOutput(answer.output.toStdString());
    // A nonzero exit or unparsable output raises AppError before anything is cached, so the next
    // check asks the binary again.
    if (answer.exitCode != 0 || !build)
        throw AppError("sing-box at " + executable + " did not tell its version");
    const auto fit = core_release::fitFor(*build);
    QStringList tags;
    for (const auto& tag : build->tags) tags << QString::fromStdString(tag);
    qCInfo(lcTunnel).noquote() << "[Desktop] sing-box " + QString::fromStdString(build->version) + " (" +
                                      (tags.isEmpty() ? QStringLiteral("no build tags") : tags.join(',')) +
                                      "), tun stack " + QString::fromStdString(fit.stack);
    known_[executable] = {modified, fit};
    co_return fit;
}
