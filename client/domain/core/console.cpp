#include "core/console.h"

#include <cstdio>

namespace {
ConsoleSink& sink() {
    static ConsoleSink instance;
    return instance;
}
}  // namespace

void consoleLine(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    if (sink()) sink()(line);
}

ConsoleSink setConsoleSink(ConsoleSink next) {
    ConsoleSink previous = std::move(sink());
    sink() = std::move(next);
    return previous;
}
