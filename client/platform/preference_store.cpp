/*
 * Wraps a QSettings, either in native format at user scope or as an INI file at a given path.
 * Absent or unreadable values come back as empty optionals. Every write or removal syncs to
 * storage, raises AppError when the sync reports an error, and then limits the file to its owner.
 */
#include "platform/preference_store.h"

#include <QFile>

#include "core/app_error.h"

PreferenceStore::PreferenceStore()
    : settings_(
          std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Tunvexa", "Tunvexa")) {}

PreferenceStore::PreferenceStore(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

PreferenceStore::~PreferenceStore() = default;

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    const QVariant value = settings_->value(key);
    // An invalid QVariant means the key is not stored.
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // Stored text that is not a number, such as "abc", gives no value rather than 0.
    if (!ok) return std::nullopt;
    return number;
}

void PreferenceStore::setString(const QString& key, const QString& value) {
    settings_->setValue(key, value);
    flush();
}

void PreferenceStore::setInt(const QString& key, qint64 value) {
    settings_->setValue(key, value);
    flush();
}

void PreferenceStore::remove(const QString& key) {
    settings_->remove(key);
    flush();
}

void PreferenceStore::flush() {
    settings_->sync();
    // status() reflects the sync just made, so access and format errors surface on the write that
    // caused them.
    if (settings_->status() != QSettings::NoError)
        throw AppError("Preference store write failed: " + settings_->fileName());
    // The store holds the sealed credentials: other users of the machine have no business reading it.
    QFile::setPermissions(settings_->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
