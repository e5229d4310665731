// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "history/HistoryWindow.h"
#include "history/ThumbnailCache.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tessaloom::test {

// A store in a temporary folder with its exports in a Downloads folder beside it, and
// a history window whose thumbnail cache lives there too.
class HistoryFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/History");
    QString downloads = dir.path() + QStringLiteral("/Downloads");
    QString cache = dir.path() + QStringLiteral("/cache");
    AppPreferences preferences;
    std::unique_ptr<CaptureStore> store;
    std::vector<CaptureRecord> removed;
    std::vector<CaptureRecord> opened;

    HistoryFixture();

    std::unique_ptr<HistoryWindow> window();
    // Adds a capture filled with `color` and gives it `title`.
    CaptureRecord add(QRgb color, const QString &title = QStringLiteral("Capture"), QSize size = {320, 200});
    // The card picture of `record` once the cache has made it.
    ThumbnailCache::Lookup settled(ThumbnailCache &thumbnails, const CaptureRecord &record);
    const CaptureRecord &current(const QUuid &id) const;
};

// Runs `act` on the next modal dialog as soon as it is shown.
void whenModal(std::function<void(QWidget &)> act);

} // namespace tessaloom::test
