#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// The platform's key-value preference store: strings and integers by key. The product uses QSettings
// with organization and application "Tunvexa" (on Linux the file lives under XDG_CONFIG_HOME); tests
// point it at a file of their own.
//
// Every write is flushed before it returns and judged on its own: a write the file did not take raises
// AppError and is taken back, so neither this store nor a later write carries it, and a failure does not
// make later writes look failed. The file is created readable by its owner only: it holds the sealed
// credentials.
//
// A file with lines that cannot be read (a line without "=", a broken section header) is written anew
// with the keys that could be read; the damage handler hears of it once.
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

    QString fileName() const { return fileName_; }

    // Called once with the file's path when damage is found: at once if the file was damaged when this
    // store opened it, else at the first write that finds it damaged.
    void onDamaged(std::function<void(const QString& path)> handler);

private:
    // A QSettings of its own for every operation: QSettings keeps the first error it met until the object
    // goes, and one failure must not condemn the writes after it.
    std::unique_ptr<QSettings> _open() const;
    void _write(const QString& key, const std::optional<QVariant>& value);
    void _repairIfDamaged();
    void _createOwnerOnly() const;
    void _damageFound();

    std::function<std::unique_ptr<QSettings>()> makeSettings_;
    QString fileName_;
    bool damaged_ = false;
    bool damageReported_ = false;
    std::function<void(const QString&)> damageHandler_;
};
