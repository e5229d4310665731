// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordFile.h"

#include "record/StorageError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <charconv>
#include <cmath>

namespace tessaloom::RecordFile {
namespace {

// ---------------------------------------------------------------------------
// Writing. The JSON text is produced by hand: Qt's writer neither escapes "/" nor
// refuses non-finite numbers (it writes them as null), and both matter here.

Error unwritable(const QString &what)
{
    // Only non-finite numbers lead here; the caller names the field, so "a point" gives
    // "...because a point is not a finite number."
    return makeError(StorageError::recordNotEncodable,
                     QStringLiteral("The record could not be written because %1 is not a finite number.").arg(what));
}

// Appends JSON text to `out` in call order; callers write the punctuation with raw() and must
// check number(), because a false return leaves a half-written document that has to be thrown
// away.
class Writer {
public:
    QByteArray out;

    void raw(const char *text) { out.append(text); }
    void raw(char c) { out.append(c); }

    bool number(double value)
    {
        // NaN and infinities are refused before any text is written, so the caller can fail the
        // whole encode rather than emit a value JSON cannot hold.
        if (!std::isfinite(value))
            return false;
        // Even the longest shortest form of a double stays well under 32 characters, so to_chars
        // cannot run out of room.
        char buffer[32];
        // The shortest form that reads back as exactly this double.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        Q_ASSERT(ec == std::errc());
        out.append(buffer, end - buffer);
        return true;
    }

    void string(const QString &text)
    {
        out.append('"');
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = text[i].unicode();
            switch (c) {
            case u'"':
                out.append("\\\"");
                continue;
            case u'\\':
                out.append("\\\\");
                continue;
            case u'/':
                out.append("\\/");
                continue;
            case u'\b':
                out.append("\\b");
                continue;
            case u'\f':
                out.append("\\f");
                continue;
            case u'\n':
                out.append("\\n");
                continue;
            case u'\r':
                out.append("\\r");
                continue;
            case u'\t':
                out.append("\\t");
                continue;
            default:
                break;
            }
            if (c < 0x20) {
                escape(c);
            } else if (c < 0x80) {
                out.append(char(c));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                // A valid high-low pair is converted as one character, giving a single four-byte
                // UTF-8 sequence; the extra ++i skips the low half.
                out.append(QStringView(text).mid(i, 2).toUtf8());
                ++i;
            } else if (QChar::isSurrogate(c)) {
                // A lone surrogate has no UTF-8 form; the escape keeps it intact.
                escape(c);
            } else {
                // Any other character above ASCII becomes its two- or three-byte UTF-8 form.
                out.append(QStringView(text).mid(i, 1).toUtf8());
            }
        }
        out.append('"');
    }

private:
    void escape(char16_t c)
    {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
        out.append(buffer);
    }
};

// Writes [a,b]; on a non-finite value it stops midway and returns false, leaving `out` unfinished
// for the caller to discard.
bool writePoint(Writer &w, double a, double b)
{
    w.raw('[');
    if (!w.number(a))
        return false;
    w.raw(',');
    if (!w.number(b))
        return false;
    w.raw(']');
    return true;
}

// Keys come in a fixed order: id, kind, points, color, width, text, then textBoxWidth and fontSize
// only when set. A non-finite number anywhere fails the whole mark, naming the field.
Result<void> writeMark(Writer &w, const Mark &mark)
{
    w.raw("{\"id\":");
    w.string(canonicalUuidText(mark.id));
    w.raw(",\"kind\":");
    w.string(mark.kind);
    w.raw(",\"points\":[");
    // A comma goes before every element but the first, so an empty list is written as [].
    for (size_t i = 0; i < mark.points.size(); ++i) {
        if (i)
            w.raw(',');
        if (!writePoint(w, mark.points[i].x(), mark.points[i].y()))
            return fail(unwritable(QStringLiteral("a point")));
    }
    w.raw("],\"color\":[");
    // The colour is written with however many components it holds; nothing forces four.
    for (size_t i = 0; i < mark.color.size(); ++i) {
        if (i)
            w.raw(',');
        if (!w.number(mark.color[i]))
            return fail(unwritable(QStringLiteral("a colour component")));
    }
    w.raw("],\"width\":");
    if (!w.number(mark.width))
        return fail(unwritable(QStringLiteral("a mark's width")));
    w.raw(",\"text\":");
    w.string(mark.text);
    // An unset optional writes no key at all, which decode reads back as unset.
    if (mark.textBoxWidth) {
        w.raw(",\"textBoxWidth\":");
        if (!w.number(*mark.textBoxWidth))
            return fail(unwritable(QStringLiteral("a text box width")));
    }
    if (mark.fontSize) {
        w.raw(",\"fontSize\":");
        if (!w.number(*mark.fontSize))
            return fail(unwritable(QStringLiteral("a font size")));
    }
    w.raw('}');
    return {};
}

// ---------------------------------------------------------------------------
// Reading.

Error unreadable(const QString &reason)
{
    // Every read failure carries the file domain's corrupt-file code, so callers get one kind of
    // error whatever the reason text says.
    return Error(ErrorDomain::file, int(FileErrorCode::readCorruptFile),
                 QStringLiteral("The data couldn't be read because %1.").arg(reason));
}

// JSON has no NaN or infinity, but a literal such as 1e999 parses as infinity; such a
// value could never be written back, so it counts as a wrong value.
bool isNumber(const QJsonValue &value) { return value.isDouble() && std::isfinite(value.toDouble()); }

Error missing(const QString &key) { return unreadable(QStringLiteral("the key \"%1\" is missing").arg(key)); }
Error wrongType(const QString &key)
{
    return unreadable(QStringLiteral("the value of \"%1\" has the wrong type").arg(key));
}

// A key present with a null value is not treated as missing: the null is returned and then fails
// the type check of the required reader.
Result<QJsonValue> required(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return fail(missing(key));
    return it.value();
}

Result<QString> requiredString(const QJsonObject &object, const QString &key)
{
    const auto value = TRY(required(object, key));
    if (!value.isString())
        return fail(wrongType(key));
    return value.toString();
}

Result<double> requiredNumber(const QJsonObject &object, const QString &key)
{
    const auto value = TRY(required(object, key));
    if (!isNumber(value))
        return fail(wrongType(key));
    return value.toDouble();
}

// parseUuid takes only the 36-character hyphenated form, so braced ids that QUuid::fromString
// would accept are refused here.
Result<QUuid> requiredUuid(const QJsonObject &object, const QString &key)
{
    const auto text = TRY(requiredString(object, key));
    auto id = parseUuid(text);
    if (!id)
        return fail(unreadable(QStringLiteral("\"%1\" is not a valid UUID").arg(key)));
    return *id;
}

Result<QJsonArray> requiredArray(const QJsonObject &object, const QString &key)
{
    const auto value = TRY(required(object, key));
    if (!value.isArray())
        return fail(wrongType(key));
    return value.toArray();
}

// A point or a size: an array of at least two numbers. Extra trailing numbers are
// ignored; the program's own files never contain any.
Result<QPointF> pair(const QJsonValue &value, const QString &key)
{
    if (!value.isArray())
        return fail(wrongType(key));
    const QJsonArray array = value.toArray();
    if (array.size() < 2)
        return fail(unreadable(QStringLiteral("\"%1\" holds fewer than two numbers").arg(key)));
    // Every element is checked, including the ignored trailing ones, so [1,2,"x"] fails although
    // only 1 and 2 would be used.
    for (const QJsonValue &element : array)
        if (!isNumber(element))
            return fail(wrongType(key));
    return QPointF(array.at(0).toDouble(), array.at(1).toDouble());
}

// Missing and null both give unset; only a value that is present and not null must be a finite
// number.
Result<std::optional<double>> optionalNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<double>();
    if (!isNumber(value))
        return fail(wrongType(key));
    return std::optional<double>(value.toDouble());
}

// `what` says what was found ("a mark holds 5 points"), `holder` what the limit is for.
Error beyondLimit(const QString &what, qsizetype limit, const char *holder)
{
    // For example ("a mark holds 100001 points", 100000, "one mark") reads "...a mark holds 100001
    // points, more than the 100000 one mark may hold."
    return unreadable(
        QStringLiteral("%1, more than the %2 %3 may hold").arg(what).arg(limit).arg(QLatin1String(holder)));
}

Result<Mark> readMark(const QJsonValue &value)
{
    // A non-object element is reported under "marks", the array it came from.
    if (!value.isObject())
        return fail(wrongType(QStringLiteral("marks")));
    const QJsonObject object = value.toObject();
    Mark mark;

    mark.id = TRY(requiredUuid(object, QStringLiteral("id")));
    mark.kind = TRY(requiredString(object, QStringLiteral("kind")));

    const auto points = TRY(requiredArray(object, QStringLiteral("points")));
    // The count is checked before reserve, so an oversized array cannot force a large allocation.
    if (points.size() > Limits::pointsPerMark)
        return fail(beyondLimit(QStringLiteral("a mark holds %1 points").arg(points.size()), Limits::pointsPerMark,
                                "one mark"));
    mark.points.reserve(size_t(points.size()));
    for (const QJsonValue &element : points)
        mark.points.push_back(TRY(pair(element, QStringLiteral("points"))));

    const auto color = TRY(requiredArray(object, QStringLiteral("color")));
    // Clearing drops the default colour so the file's components replace it; any number of
    // components is accepted, including none.
    mark.color.clear();
    for (const QJsonValue &element : color) {
        if (!isNumber(element))
            return fail(wrongType(QStringLiteral("color")));
        mark.color.push_back(element.toDouble());
    }

    mark.width = TRY(requiredNumber(object, QStringLiteral("width")));
    mark.text = TRY(requiredString(object, QStringLiteral("text")));
    // Length counts UTF-16 code units, as QString::size does, the same count encode checks.
    if (mark.text.size() > Limits::textPerMark)
        return fail(beyondLimit(QStringLiteral("a mark holds %1 characters of text").arg(mark.text.size()),
                                Limits::textPerMark, "one mark"));
    mark.textBoxWidth = TRY(optionalNumber(object, QStringLiteral("textBoxWidth")));
    mark.fontSize = TRY(optionalNumber(object, QStringLiteral("fontSize")));
    return mark;
}

} // namespace

// Checks the same size limits decode enforces before writing any byte, so a record that encodes is
// never refused on reading for its size.
Result<QByteArray> encode(const CaptureRecord &record)
{
    // What could not be read back is not written: the record file on disk keeps its
    // last readable state.
    qsizetype points = 0, text = 0;
    bool markBeyond = false;
    for (const Mark &mark : record.marks) {
        points += qsizetype(mark.points.size());
        text += mark.text.size();
        // One oversized mark fails the record even when the capture's totals stay within their
        // limits.
        markBeyond = markBeyond || qsizetype(mark.points.size()) > Limits::pointsPerMark
                     || mark.text.size() > Limits::textPerMark;
    }
    if (markBeyond || qsizetype(record.marks.size()) > Limits::marks || points > Limits::points
        || text > Limits::text) {
        return fail(makeError(StorageError::recordNotEncodable,
                              QStringLiteral("The record could not be written because its marks hold more than one "
                                             "capture may hold.")));
    }
    Writer w;
    // Only an estimate of 256 bytes plus 160 per mark; `out` grows past it as needed.
    w.out.reserve(256 + qsizetype(record.marks.size()) * 160);
    w.raw("{\"id\":");
    w.string(record.idText());
    w.raw(",\"title\":");
    w.string(record.title);
    w.raw(",\"created\":");
    // The time is written as a plain number of seconds; a NaN or infinite time fails the encode.
    if (!w.number(record.created.secondsSinceReference))
        return fail(unwritable(QStringLiteral("the creation time")));
    w.raw(",\"marks\":[");
    for (size_t i = 0; i < record.marks.size(); ++i) {
        if (i)
            w.raw(',');
        TRY(writeMark(w, record.marks[i]));
    }
    w.raw(']');
    // The crop is written as two pairs, [[x,y],[width,height]], the layout decode reads back.
    if (record.crop) {
        w.raw(",\"crop\":[");
        if (!writePoint(w, record.crop->x(), record.crop->y()))
            return fail(unwritable(QStringLiteral("the crop")));
        w.raw(',');
        if (!writePoint(w, record.crop->width(), record.crop->height()))
            return fail(unwritable(QStringLiteral("the crop")));
        w.raw(']');
    }
    // The path goes through string(), so each / in it is written as \/.
    if (record.savedImagePath) {
        w.raw(",\"savedImagePath\":");
        w.string(*record.savedImagePath);
    }
    w.raw('}');
    return w.out;
}

// Parses the whole document first, then reads the keys in a fixed order and stops at the first
// problem, so the error names only the first fault found.
Result<CaptureRecord> decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Qt's error text and byte offset go into the message, so a truncated file reports where
    // parsing stopped.
    if (parseError.error != QJsonParseError::NoError)
        return fail(unreadable(QStringLiteral("it isn't valid JSON (%1 at offset %2)")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset)));
    if (!document.isObject())
        return fail(unreadable(QStringLiteral("the top level is not an object")));
    const QJsonObject object = document.object();
    CaptureRecord record;

    record.id = TRY(requiredUuid(object, QStringLiteral("id")));
    record.title = TRY(requiredString(object, QStringLiteral("title")));

    // Any finite number is accepted as the time; its range is not checked.
    record.created = Timestamp{TRY(requiredNumber(object, QStringLiteral("created")))};

    const auto marks = TRY(requiredArray(object, QStringLiteral("marks")));
    // The mark count is checked before reserving; per-mark limits are checked inside readMark, and
    // the totals only after every mark has been read.
    if (marks.size() > Limits::marks)
        return fail(beyondLimit(QStringLiteral("it holds %1 marks").arg(marks.size()), Limits::marks, "one capture"));
    record.marks.reserve(size_t(marks.size()));
    qsizetype points = 0, text = 0;
    for (const QJsonValue &element : marks) {
        record.marks.push_back(TRY(readMark(element)));
        points += qsizetype(record.marks.back().points.size());
        text += record.marks.back().text.size();
    }
    // With up to 10,000 marks of up to 100,000 points each, the sum can still pass the 1,000,000
    // total, so the totals need their own check.
    if (points > Limits::points)
        return fail(beyondLimit(QStringLiteral("its marks hold %1 points").arg(points), Limits::points, "one capture"));
    if (text > Limits::text)
        return fail(
            beyondLimit(QStringLiteral("its marks hold %1 characters of text").arg(text), Limits::text, "one capture"));

    // Missing or null leaves the crop unset, while any other value that is not an array fails.
    const QJsonValue crop = object.value(QStringLiteral("crop"));
    if (!crop.isUndefined() && !crop.isNull()) {
        if (!crop.isArray())
            return fail(wrongType(QStringLiteral("crop")));
        const QJsonArray parts = crop.toArray();
        // Only the first two elements are read; any further elements are neither checked nor used.
        if (parts.size() < 2)
            return fail(unreadable(QStringLiteral("\"crop\" holds fewer than two arrays")));
        const auto origin = TRY(pair(parts.at(0), QStringLiteral("crop")));
        const auto size = TRY(pair(parts.at(1), QStringLiteral("crop")));
        // For example [[10,20],[300,200]] becomes the rectangle at (10,20), 300 wide and 200 high;
        // negative sizes are accepted.
        record.crop = QRectF(origin.x(), origin.y(), size.x(), size.y());
    }

    const QJsonValue path = object.value(QStringLiteral("savedImagePath"));
    if (!path.isUndefined() && !path.isNull()) {
        if (!path.isString())
            return fail(wrongType(QStringLiteral("savedImagePath")));
        record.savedImagePath = path.toString();
    }
    // Keys not read above are never looked at, so they are gone when this record is encoded again.
    return record;
}

} // namespace tessaloom::RecordFile
