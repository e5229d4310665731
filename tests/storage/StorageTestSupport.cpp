// SPDX-License-Identifier: GPL-3.0-or-later
#include "StorageTestSupport.h"

#include "record/RecordFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace tessaloom::test {

void writeFile(const QString &path, const QByteArray &bytes)
{
    // mkpath creates every missing parent folder first. In GoogleTest, a failed ASSERT inside this
    // void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // Comparing the count written with the size catches a short write as well as an outright
    // error.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same result an empty file gives.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QImage noiseImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = random.generate() | 0xff000000u;
    }
    return image;
}

void writeRecordFolder(const QString &root, const QString &name, const CaptureRecord &record, const QImage &original)
{
    const auto json = RecordFile::encode(record);
    ASSERT_TRUE(json.has_value());
    writeFile(root + u'/' + name + QStringLiteral("/record.json"), *json);
    // With a null image only record.json is written.
    if (!original.isNull()) {
        ASSERT_TRUE(original.save(root + u'/' + name + QStringLiteral("/original.png"), "PNG"));
    }
}

std::map<QString, QByteArray> fileDigests(const QString &folder)
{
    std::map<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to `folder`, so two trees at different places can be compared with ==
        // on the returned maps.
        digests[QDir(folder).relativeFilePath(path)] =
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
    }
    return digests;
}

QStringList entries(const QString &folder)
{
    // Hidden and System include dot files and special entries. NoDotAndDotDot drops the two self
    // entries, and sorting makes the result independent of listing order.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

ScopedHome::ScopedHome(const QString &home)
{
    const std::map<QByteArray, QString> values = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
        {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
    };
    for (const auto &[name, value] : values) {
        // qgetenv returns an empty value for an unset variable, so the destructor sets such a
        // variable to empty instead of removing it.
        saved_[name] = qgetenv(name.constData());
        qputenv(name.constData(), QFile::encodeName(value));
    }
}

ScopedHome::~ScopedHome()
{
    for (const auto &[name, value] : saved_)
        qputenv(name.constData(), value);
}

} // namespace tessaloom::test
