// Cost of the log view following a busy tunnel core.
//
//   follow: per line, for a full store (500 entries), the store's add plus the log view's model update
//   (rows that left the front and rows that arrived) and the scroll rule's decision.
//   richText: per row, the rich text of a coloured tunnel-core line (ANSI spans) and of a plain one.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>

#include "logs/log_list_model.h"
#include "logs/log_row_text.h"
#include "logs/log_service.h"

namespace {

QString colouredLine(int i) {
    const QString esc(QChar(0x1B));
    return esc + "[36mINFO" + esc + "[0m[" + QString::number(i % 10000).rightJustified(4, '0') + "] " + esc +
           "[38;5;" + QString::number(i % 256) + "m[" + QString::number(1000000 + i) + " 12ms]" + esc +
           "[0m inbound/tun[tun-in]: inbound connection to www.example.com:443";
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);

    LogService log;
    LogListModel model;
    LogScrollRule rule;
    QObject::connect(&model, &LogListModel::rebuilt, [&] { rule.rebuild(model.count()); });
    model.setService(&log);
    for (int i = 0; i < LogService::kCapacity; ++i) log.addSingboxLine(colouredLine(i));

    constexpr int kLines = 20000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kLines; ++i) log.addSingboxLine(colouredLine(i));
    const double followUs = double(timer.nsecsElapsed()) / 1000.0 / kLines;
    std::printf("follow: %.1f us per line into a full store with the view's model (%d lines, %d rows)\n",
                followUs, kLines, model.count());

    const LogEntry coloured = log.logs().last();
    const LogEntry plain{"12:00:00", "Connecting to Tokyo 01 ...", LogLevel::info, false};
    constexpr int kRows = 20000;
    for (const auto& [name, entry] : {std::pair{"coloured", coloured}, std::pair{"plain", plain}}) {
        timer.restart();
        qsizetype size = 0;
        for (int i = 0; i < kRows; ++i) size += LogRowText::richText(entry).size();
        std::printf("richText %s: %.1f us per row (%lld characters)\n", name,
                    double(timer.nsecsElapsed()) / 1000.0 / kRows, static_cast<long long>(size / kRows));
    }
    return 0;
}
