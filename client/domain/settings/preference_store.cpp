#include "settings/preference_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/app_error.h"

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}  // namespace

PreferenceStore::PreferenceStore()
    : makeSettings_([] {
          return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Tunvexa",
                                             "Tunvexa");
      }) {
    fileName_ = _open()->fileName();
    _repairIfDamaged();
}

PreferenceStore::PreferenceStore(const QString& filePath)
    : makeSettings_([filePath] { return std::make_unique<QSettings>(filePath, QSettings::IniFormat); }),
      fileName_(filePath) {
    _repairIfDamaged();
}

PreferenceStore::~PreferenceStore() = default;

std::unique_ptr<QSettings> PreferenceStore::_open() const {
    return makeSettings_();
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    const QVariant value = _open()->value(key);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    const QVariant value = _open()->value(key);
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

void PreferenceStore::setString(const QString& key, const QString& value) {
    _write(key, value);
}

void PreferenceStore::setInt(const QString& key, qint64 value) {
    _write(key, value);
}

void PreferenceStore::remove(const QString& key) {
    _write(key, std::nullopt);
}

void PreferenceStore::onDamaged(std::function<void(const QString&)> handler) {
    damageHandler_ = std::move(handler);
    if (damaged_) _damageFound();
}

void PreferenceStore::_write(const QString& key, const std::optional<QVariant>& value) {
    _createOwnerOnly();
    const std::unique_ptr<QSettings> settings = _open();
    const QVariant previous = settings->value(key);
    if (value)
        settings->setValue(key, *value);
    else
        settings->remove(key);
    settings->sync();
    switch (settings->status()) {
        case QSettings::NoError:
            return;
        case QSettings::FormatError:
            // The file was damaged since it was opened; QSettings has written the keys it could read together
            // with this change.
            _damageFound();
            return;
        case QSettings::AccessError:
            break;
    }
    // QSettings keeps a change it could not write and offers it to every later reader and writer of the
    // file: take it back, so that what it shows is what the file holds.
    if (previous.isValid())
        settings->setValue(key, previous);
    else
        settings->remove(key);
    settings->sync();
    throw AppError("Preference store write failed: " + fileName_);
}

void PreferenceStore::_repairIfDamaged() {
    if (!QFileInfo::exists(fileName_)) return;
    // A file written before it was created owner-only.
    QFile::setPermissions(fileName_, kOwnerOnly);
    // QSettings reports what it cannot read only when it reads the file again for a write; putting every
    // key back makes it do so, and then it writes back the keys that it read.
    const std::unique_ptr<QSettings> settings = _open();
    QVariantMap readable;
    for (const QString& key : settings->allKeys()) readable.insert(key, settings->value(key));
    settings->clear();
    for (auto it = readable.cbegin(); it != readable.cend(); ++it) settings->setValue(it.key(), it.value());
    settings->sync();
    if (settings->status() != QSettings::FormatError) return;
    damaged_ = true;
    // A file of nothing but unreadable lines gives QSettings no change to write: start it anew.
    if (readable.isEmpty() && QFile::remove(fileName_)) _createOwnerOnly();
}

// QSettings writes through a temporary file that takes the permissions of the file it replaces, and
// the umask's when there is none yet: an empty file made owner-only first keeps every version of the
// file from being readable by others, even for an instant.
void PreferenceStore::_createOwnerOnly() const {
    if (QFileInfo::exists(fileName_)) return;
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    const int fd = ::open(QFile::encodeName(fileName_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0) ::close(fd);
}

void PreferenceStore::_damageFound() {
    damaged_ = true;
    if (damageReported_ || !damageHandler_) return;
    damageReported_ = true;
    damageHandler_(fileName_);
}
