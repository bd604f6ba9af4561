#include "logs/log_service.h"

#include <QSysInfo>

namespace {

const QRegularExpression kElapsedPrefixPlain(QStringLiteral(R"(^[A-Z]+\[\d+\]\s*)"));
const QRegularExpression kElapsedPrefixRaw(
    QStringLiteral(R"(^(\x1B\[[0-9;]*m)*[A-Z]+(\x1B\[[0-9;]*m)*\[\d+\]\s*)"));
const QRegularExpression kTimestampPrefixPlain(
    QStringLiteral(R"(^[+-]\d{4}\s+\d{4}-\d{2}-\d{2}\s+\d{2}:\d{2}:\d{2}\s+[A-Z]+\s*)"));
const QRegularExpression kTimestampPrefixRaw(QStringLiteral(
    R"(^[+-]\d{4}\s+\d{4}-\d{2}-\d{2}\s+\d{2}:\d{2}:\d{2}\s+(\x1B\[[0-9;]*m)*[A-Z]+(\x1B\[[0-9;]*m)*\s*)"));

constexpr QChar kEscape(0x1B);

// `raw` from the end of `pattern`'s match on, when `pattern` matches at its start.
std::optional<QString> afterMatch(const QRegularExpression& pattern, const QString& raw) {
    const auto match = pattern.match(raw);
    if (!match.hasMatch()) return std::nullopt;
    return raw.mid(match.capturedEnd(0));
}

}  // namespace

const QRegularExpression LogService::ansiRe_(QStringLiteral(R"(\x1B\[[0-9;]*m)"));

QString stripAnsi(const QString& text) {
    // Most lines carry no escape character at all; they skip the expression.
    if (!text.contains(kEscape)) return text;
    return QString(text).remove(LogService::ansiRe_);
}

LogService::LogService(Clock& clock, QObject* parent) : Observable(parent), clock_(clock) {}

void LogService::add(const QString& message, LogLevel level) {
    _store(LogEntry{_timeText(), message, level, false});
}

void LogService::addSingboxLine(const QString& line, std::optional<LogLevel> given) {
    const QString raw = line.trimmed();
    if (raw.isEmpty()) return;
    const QString plain = stripAnsi(raw);
    const LogLevel level = given ? *given : _parseSingboxLevel(plain);
    QString message = _stripSingboxPrefix(raw, plain);
    const bool hasAnsi = message.contains(kEscape) && message.contains(ansiRe_);
    _store(LogEntry{_timeText(), std::move(message), level, hasAnsi});
}

void LogService::clear() {
    entries_.clear();
    emit changed();
}

QString LogService::exportText() const {
    QString text = QStringLiteral("Tunvexa v" TUNVEXA_VERSION " | ") + QSysInfo::productType() + u' ' +
                   QSysInfo::productVersion() + QStringLiteral("\n---\n");
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (i > 0) text += u'\n';
        text += u'[' + entries_[i].time + QStringLiteral("] ") + stripAnsi(entries_[i].message);
    }
    return text;
}

LogLevel LogService::_parseSingboxLevel(const QString& plain) {
    // One pass over the line instead of one search per word; the most severe word found decides,
    // which is the same as testing the words in order of severity.
    const auto wordAt = [&](qsizetype at, QStringView word) {
        return QStringView(plain).sliced(at).startsWith(word);
    };
    LogLevel level = LogLevel::info;
    for (qsizetype at = 0; at < plain.size(); ++at) {
        switch (plain[at].unicode()) {
            case u'F':
                if (wordAt(at, u"FATAL")) return LogLevel::error;
                break;
            case u'P':
                if (wordAt(at, u"PANIC")) return LogLevel::error;
                break;
            case u'E':
                if (wordAt(at, u"ERROR")) return LogLevel::error;
                break;
            case u'W':
                if (wordAt(at, u"WARN")) level = LogLevel::warn;
                break;
            case u'D':
                if (level == LogLevel::info && wordAt(at, u"DEBUG")) level = LogLevel::debug;
                break;
            case u'T':
                if (level == LogLevel::info && wordAt(at, u"TRACE")) level = LogLevel::debug;
                break;
        }
    }
    return level;
}

QString LogService::_stripSingboxPrefix(const QString& raw, const QString& plain) {
    // The shape is recognised on the colour-free text and cut on the raw one, so that colour
    // sequences around the level word leave with the prefix and those after it stay. The first
    // character rules a shape out cheaply before any expression runs.
    // Without colour sequences both texts are the same, and so are both matches.
    if (plain.isEmpty()) return raw;
    const bool coloured = plain.size() != raw.size();
    const QChar first = plain.front();
    if (first >= u'A' && first <= u'Z')
        if (auto rest = afterMatch(kElapsedPrefixPlain, plain))
            if (auto cut = coloured ? afterMatch(kElapsedPrefixRaw, raw) : rest) return *cut;
    if (first == u'+' || first == u'-')
        if (auto rest = afterMatch(kTimestampPrefixPlain, plain))
            if (auto cut = coloured ? afterMatch(kTimestampPrefixRaw, raw) : rest) return *cut;
    return raw;
}

void LogService::_store(LogEntry entry) {
    entries_.append(std::move(entry));
    if (entries_.size() > kCapacity) entries_.remove(0, entries_.size() - kCapacity);
    emit changed();
}

QString LogService::_timeText() {
    const qint64 second = clock_.epochMs() / 1000;
    if (second != timeTextSecond_) {
        const QTime time = clock_.now().time();
        const auto twoDigits = [](int value) { return QString::number(value).rightJustified(2, u'0'); };
        timeText_ =
            twoDigits(time.hour()) + u':' + twoDigits(time.minute()) + u':' + twoDigits(time.second());
        timeTextSecond_ = second;
    }
    return timeText_;
}
