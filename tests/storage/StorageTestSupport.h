// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Printers.h"
#include "record/CaptureRecord.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <map>
#include <ostream>

namespace tessaloom::test {

// Writes `bytes` to `path`, creating the missing folders; fails the test on error.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// A deterministic image whose PNG does not compress well (so its size is predictable
// enough to overflow a tiny file system).
QImage noiseImage(int width, int height, quint32 seed);

// A plausible record folder as the store writes it: root/<name>/record.json and, with
// an image, original.png.
void writeRecordFolder(const QString &root, const QString &name, const CaptureRecord &record,
                       const QImage &original = {});

// Relative path -> SHA-256 of every regular file below `folder`.
std::map<QString, QByteArray> fileDigests(const QString &folder);

// Names of the entries directly inside `folder`, sorted.
QStringList entries(const QString &folder);

// Points HOME and the XDG folders at `home` for the rest of the test, so the default
// Downloads and legacy folders lie inside it; restores the old values when destroyed.
class ScopedHome {
public:
    explicit ScopedHome(const QString &home);
    ~ScopedHome();
    ScopedHome(const ScopedHome &) = delete;
    ScopedHome &operator=(const ScopedHome &) = delete;

private:
    std::map<QByteArray, QByteArray> saved_;
};

} // namespace tessaloom::test
