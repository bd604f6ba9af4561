#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

// The platform's key-value preference store: strings and integers by key. The product uses QSettings
// with organization and application "Tunvexa" (on Linux the file lives under XDG_CONFIG_HOME); tests
// point it at a file of their own. Every write is flushed before it returns and a failed flush raises
// AppError, so a caller never believes in a value the store did not keep.
class PreferenceStore {
public:
    PreferenceStore();
    explicit PreferenceStore(const QString& filePath);
    ~PreferenceStore();

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    void setString(const QString& key, const QString& value);
    void setInt(const QString& key, qint64 value);
    void remove(const QString& key);

    QString fileName() const { return settings_->fileName(); }

private:
    void flush();

    std::unique_ptr<QSettings> settings_;
};
