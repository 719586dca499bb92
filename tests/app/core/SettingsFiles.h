#pragma once
// Settings files of a test's own, each fresh, in one temporary folder, and their bytes.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace testcore {

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

class SettingsFiles {
public:
    // A fresh settings file holding `content`; a null content leaves it missing.
    QString prepare(const QByteArray& content) {
        const QString file = m_dir.path() + QStringLiteral("/Ondrelle%1.ini").arg(++m_counter);
        if (!content.isNull())
            writeBytes(file, content);
        return file;
    }
    // The folder that holds them all.
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    int m_counter = 0;
};

} // namespace testcore
