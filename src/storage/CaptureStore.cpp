// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/CaptureStore.h"

#include "annotation/Renderer.h"
#include "base/AtomicFile.h"
#include "storage/PngWriter.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "base/FileOps.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace tessaloom {
namespace {

const QString originalName = QStringLiteral("original.png");
const QString recordName = QStringLiteral("record.json");
// Far beyond any real record file; a larger one is refused rather than held in memory.
constexpr qint64 recordSizeLimit = 64 * 1024 * 1024;
// An original larger than this could not decode within Qt's image allocation limit.
constexpr qint64 originalSizeLimit = 256 * 1024 * 1024;

// The part of an error worth putting after a text that already names the file: the
// system's own words for POSIX errors (whose description starts with the path).
QString reason(const Error &error)
{
    if (error.domain == ErrorDomain::posix)
        return QString::fromLocal8Bit(std::strerror(error.code));
    return error.description;
}

} // namespace

CaptureStore::CaptureStore(std::optional<QString> root, AppPreferences *preferences, QObject *parent)
    : QObject(parent), preferences_(preferences ? preferences : &AppPreferences::shared())
{
    const bool defaultRoot = !root;
    root_ = root ? *root : CapturePaths::historyRoot();
    const Result<void> built = [&]() -> Result<void> {
        if (defaultRoot) {
            if (auto migrated = CapturePaths::migrateLegacy(); !migrated)
                return migrated;
        }
        if (auto made = FileOps::makeFolders(root_); !made)
            return made;
        // A process killed mid-write leaves hidden temporary files beside the targets.
        if (const auto &folder = preferences_->screenshotFolder())
            AtomicFile::removeLeftovers(*folder);
        if (auto loaded = load(); !loaded)
            return loaded;
        if (defaultRoot)
            return reconcileExports();
        return {};
    }();
    if (built)
        storageReady_ = true;
    else
        error_ = built.error().description;
}

CaptureStore::~CaptureStore() = default;

void CaptureStore::setError(std::optional<QString> error)
{
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

QString CaptureStore::folderOf(const QUuid &id) const { return root_ + u'/' + canonicalUuidText(id); }

Result<void> CaptureStore::load()
{
    const auto names = FileOps::list(root_);
    if (!names)
        return fail(names.error());
    for (const QString &name : *names) {
        const QString folder = root_ + u'/' + name;
        // Only real folders named by a UUID are records; the capture service's
        // temporary files and anything the user puts here are left alone. Symbolic
        // links are not followed, so the history never reaches outside the root.
        if (!parseUuid(name) || FileOps::kindOf(folder).value_or(FileOps::Kind::other) != FileOps::Kind::directory)
            continue;
        AtomicFile::removeLeftovers(folder);
        const auto json = FileOps::readRegular(folder + u'/' + recordName, recordSizeLimit);
        auto record = json ? RecordFile::decode(*json) : Result<CaptureRecord>(fail(json.error()));
        if (record)
            records_.push_back(std::move(*record));
        else
            error_ = QStringLiteral("Some capture history could not be loaded: ") + record.error().description;
    }
    std::stable_sort(records_.begin(), records_.end(),
                     [](const CaptureRecord &a, const CaptureRecord &b) { return a.created > b.created; });
    return {};
}

Result<void> CaptureStore::reconcileExports()
{
    // save() replaces elements of records_, so walk by index over copies.
    for (size_t i = 0; i < records_.size(); ++i) {
        CaptureRecord record = records_[i];
        const std::optional<QString> target = preferences_->destination(record);
        if (target && record.savedImagePath == target && QFileInfo::exists(*target))
            continue;
        record.savedImagePath = target;
        if (auto saved = save(record); !saved)
            return saved;
    }
    return {};
}

Result<QImage> CaptureStore::original(const QUuid &id)
{
    if (cachedOriginal_ && cachedOriginal_->id == id)
        return cachedOriginal_->image;
    const QString path = folderOf(id) + u'/' + originalName;
    // Read like the record: no link followed, no pipe waited on; decoding stays within
    // Qt's image allocation limit, so a huge image is an error of this record alone.
    const QByteArray png = TRY(FileOps::readRegular(path, originalSizeLimit));
    const QImage image = QImage::fromData(png, "PNG");
    if (image.isNull())
        return fail(Error::file(FileErrorCode::writeUnknown, path));
    cachedOriginal_ = CachedOriginal{id, image};
    return image;
}

Result<CaptureRecord> CaptureStore::add(const QImage &image)
{
    if (!storageReady_) {
        return fail(Error(ErrorDomain::storage, 1,
                          error_.value_or(QStringLiteral("Downloads storage could not be initialized. Restart "
                                                         "Tessaloom after resolving the storage error."))));
    }
    if (const auto &folder = preferences_->screenshotFolder()) {
        if (auto prepared = CapturePaths::prepare(*folder); !prepared)
            return fail(prepared.error());
    }

    CaptureRecord record;
    record.title = screenshotTitle(QDateTime::currentDateTime());
    record.created = Timestamp::now();
    record.savedImagePath = preferences_->destination(record);

    const QString folder = folderOf(record.id);
    if (auto made = FileOps::makeFolders(folder); !made)
        return fail(made.error());
    const Result<QByteArray> png = [&]() -> Result<QByteArray> {
        auto encoded = PngWriter::encode(image);
        if (!encoded)
            return fail(Error::file(FileErrorCode::writeUnknown, folder + u'/' + originalName));
        if (auto written = AtomicFile::write(folder + u'/' + originalName, *encoded); !written)
            return fail(written.error());
        const auto json = RecordFile::encode(record);
        if (!json)
            return fail(json.error());
        if (auto written = AtomicFile::write(folder + u'/' + recordName, *json); !written)
            return fail(written.error());
        return encoded;
    }();
    if (!png) {
        // A half-made record folder would show up as unreadable history later.
        FileOps::removeTree(folder);
        return fail(png.error());
    }

    records_.insert(records_.begin(), record);
    emit recordsChanged();
    // The editor's first save renders from this image. Formats other than these two
    // may read back from the PNG in another form, so those are decoded again instead.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        cachedOriginal_ = CachedOriginal{record.id, image};

    if (record.savedImagePath) {
        if (auto exported = AtomicFile::write(*record.savedImagePath, *png); !exported) {
            setError(QStringLiteral("Screenshot kept in history, but could not save the PNG to your chosen folder: ")
                     + exported.error().description);
        }
    }
    return record;
}

Result<void> CaptureStore::save(const CaptureRecord &record)
{
    const auto json = RecordFile::encode(record);
    if (!json)
        return fail(json.error());
    if (auto written = AtomicFile::write(folderOf(record.id) + u'/' + recordName, *json); !written)
        return written;
    if (auto it = std::ranges::find(records_, record.id, &CaptureRecord::id); it != records_.end()) {
        *it = record;
        emit recordsChanged();
    }
    if (!record.savedImagePath)
        return {};

    const QString &path = *record.savedImagePath;
    std::optional<QByteArray> png;
    if (const auto source = original(record.id)) {
        if (const auto flat = Renderer::image(*source, record.marks, record.crop)) {
            if (auto encoded = PngWriter::encode(*flat))
                png = std::move(*encoded);
        }
    }
    if (!png)
        return fail(Error::file(FileErrorCode::writeUnknown, path));
    if (auto written = AtomicFile::write(path, *png); !written) {
        return fail(Error(ErrorDomain::app, 1,
                          QStringLiteral("Edits are saved in history, but the PNG could not be updated at ") + path
                              + QStringLiteral(": ") + reason(written.error()),
                          written.error()));
    }
    return {};
}

Result<void> CaptureStore::remove(const QUuid &id)
{
    // Only root/<canonical id> is ever removed, and FileOps::removeTree never follows
    // a symbolic link, so a record folder replaced by a link cannot take other data
    // with it.
    if (auto removed = FileOps::removeTree(folderOf(id)); !removed)
        return removed;
    if (cachedOriginal_ && cachedOriginal_->id == id)
        cachedOriginal_.reset();
    if (std::erase_if(records_, [&](const CaptureRecord &record) { return record.id == id; }) > 0)
        emit recordsChanged();
    return {};
}

QString CaptureStore::screenshotTitle(const QDateTime &when)
{
    const QLocale locale;
    QString date = locale.dateFormat(QLocale::LongFormat);
    // The medium style: the long date without its weekday, with abbreviated month names
    // ("Dec 16, 2026" rather than "Wednesday, December 16, 2026").
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*"));
    date.remove(weekday);
    while (!date.isEmpty() && (date.back() == u',' || date.back().isSpace()))
        date.chop(1);
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return QStringLiteral("Screenshot ") + locale.toString(when, date) + u' '
           + locale.toString(when.time(), QLocale::ShortFormat);
}

} // namespace tessaloom
