// Log text as the tunnel core writes it: every line goes through the log store, and the message and the
// stored entries through the ANSI parser as the log view draws them. The parser's runs must hold exactly
// the text without its colour sequences.
#include <cstdint>
#include <cstdlib>

#include "core/clock.h"
#include "logs/ansi_parser.h"
#include "logs/log_service.h"

namespace {

void drawWithoutLoss(const QString& text) {
    QString drawn;
    for (const AnsiSpan& span : AnsiParser::parse(text)) drawn += span.text;
    if (drawn != stripAnsi(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    drawWithoutLoss(text);
    LogService log(clock);
    for (const QString& line : text.split(u'\n')) log.addSingboxLine(line);
    for (const LogEntry& entry : log.logs()) drawWithoutLoss(entry.message);
    log.exportText();
    return 0;
}
