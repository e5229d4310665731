// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordFile.h"
#include "record/StorageError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace tessaloom;

namespace {

// Exercises RecordFile::encode and decode on CaptureRecord: round trips, the exact set of keys
// written, compact output with escaped slashes and upper-case ids, exact doubles, refusal of
// non-finite numbers, lenient reading of null or absent optionals and unknown keys, rejection of
// malformed input, and size limits on both sides. textMark, fullRecord and bareRecord build the
// inputs. encoded and parsed report failures as test failures but still return a value, so each
// test can go on. The fixed ids are written in lower case here, which lets the tests check that
// output ids come out in upper case.
const QUuid recordId = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
const QUuid markId = QUuid::fromString(QStringLiteral("a0b1c2d3-e4f5-4a6b-8c7d-0e1f2a3b4c5d"));

// The text covers every kind of JSON escape: a quote, a backslash, a slash, a tab, a newline, a
// control character, and non-ASCII characters including one outside the BMP. This is the only mark
// that sets textBoxWidth and fontSize.
Mark textMark()
{
    Mark mark;
    mark.id = markId;
    mark.kind = MarkKind::text;
    mark.points = {{12.5, 40}, {300.25, 90.75}};
    mark.color = {0.1, 0.2, 0.3, 0.9};
    mark.width = 4;
    mark.text = QStringLiteral("Quote \" backslash \\ slash / tab\t newline\n ctrl\x01 é 漢 😀");
    mark.textBoxWidth = 240.5;
    mark.fontSize = 31;
    return mark;
}

// Sets every optional field. The mark order matters to later tests: index 0 is the arrow, which
// has no optionals, and index 1 is the text mark. The foreign mark has an unknown kind, a
// three-part colour and no points, and it shows that such values are written as held.
CaptureRecord fullRecord()
{
    CaptureRecord record;
    record.id = recordId;
    record.title = QStringLiteral("Screenshot 16 Dec 2026 at 14:07 / “quoted”");
    record.created = Timestamp{787593600.123456};
    Mark arrow;
    arrow.kind = MarkKind::arrow;
    arrow.points = {{-5, 0}, {1e6, 2.5}};
    Mark foreign; // a kind written by another program, with a short colour
    foreign.kind = QStringLiteral("hexagon");
    foreign.color = {1, 0, 0};
    foreign.points = {};
    record.marks = {arrow, textMark(), foreign};
    record.crop = QRectF(10.5, 20, 300.25, 200);
    record.savedImagePath = QStringLiteral("/home/me/Downloads/Screenshot-787593600-6F1C2A3B.png");
    return record;
}

// No marks, crop or image path, and a null title, so that encode writes only the fields that are
// required.
CaptureRecord bareRecord()
{
    CaptureRecord record;
    record.title = QString();
    record.created = Timestamp{0};
    return record;
}

// Crop goes through exactlyEqual rather than ==, so any change in a crop coordinate, however
// small, fails the comparison.
void expectSameRecord(const CaptureRecord &read, const CaptureRecord &written)
{
    EXPECT_EQ(read.id, written.id);
    EXPECT_EQ(read.title, written.title);
    EXPECT_EQ(read.created, written.created);
    EXPECT_EQ(read.marks, written.marks);
    EXPECT_TRUE(exactlyEqual(read.crop, written.crop));
    EXPECT_EQ(read.savedImagePath, written.savedImagePath);
}

// The ternary reads error() only when no bytes came back. On failure the function returns an empty
// array, so a later decode fails instead of the test aborting.
QByteArray encoded(const CaptureRecord &record)
{
    auto bytes = RecordFile::encode(record);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().description.toStdString());
    return bytes.value_or(QByteArray());
}

// Prints the offending text on a parse error. object() gives an empty object for any document that
// is not an object.
QJsonObject parsed(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

// A set, so that key comparisons do not depend on the order in which keys were written.
std::set<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return {keys.begin(), keys.end()};
}

TEST(RecordFile, RoundTripsWithAndWithoutOptionalFields)
{
    // Clears every optional field at both the record and the mark level, so the third round trip
    // covers absence inside marks too.
    CaptureRecord plainMarks = fullRecord();
    for (Mark &mark : plainMarks.marks)
        mark.textBoxWidth = mark.fontSize = std::nullopt;
    plainMarks.crop = std::nullopt;
    plainMarks.savedImagePath = std::nullopt;

    for (const CaptureRecord &record : {fullRecord(), bareRecord(), plainMarks}) {
        const auto read = RecordFile::decode(encoded(record));
        ASSERT_TRUE(read.has_value()) << read.error().description.toStdString();
        expectSameRecord(*read, record);
    }
}

TEST(RecordFile, WritesExactlyTheKeysThatHaveValues)
{
    const QJsonObject bare = parsed(encoded(bareRecord()));
    EXPECT_EQ(keysOf(bare), (std::set<QString>{"id", "title", "created", "marks"}));
    // An empty marks list is still written as an empty array and is never left out.
    EXPECT_TRUE(bare.value("marks").isArray() && bare.value("marks").toArray().isEmpty());

    const QJsonObject full = parsed(encoded(fullRecord()));
    EXPECT_EQ(keysOf(full), (std::set<QString>{"id", "title", "created", "marks", "crop", "savedImagePath"}));
    // Crop is written as [[x, y], [width, height]]. QRectF(10.5, 20, 300.25, 200) becomes
    // [[10.5,20],[300.25,200]].
    EXPECT_EQ(full.value("crop").toArray(), (QJsonArray{QJsonArray{10.5, 20}, QJsonArray{300.25, 200}}));

    const QJsonArray marks = full.value("marks").toArray();
    ASSERT_EQ(marks.size(), 3);
    const std::set<QString> required{"id", "kind", "points", "color", "width", "text"};
    EXPECT_EQ(keysOf(marks[0].toObject()), required) << "no textBoxWidth or fontSize when absent";
    std::set<QString> withOptionals = required;
    withOptionals.insert({"textBoxWidth", "fontSize"});
    EXPECT_EQ(keysOf(marks[1].toObject()), withOptionals);
    EXPECT_EQ(marks[2].toObject().value("color").toArray(), (QJsonArray{1, 0, 0})) << "colour written as held";
    EXPECT_EQ(marks[2].toObject().value("points").toArray(), QJsonArray());
}

TEST(RecordFile, WritesCompactJsonWithEscapedSlashesAndUpperCaseIds)
{
    const QByteArray json = encoded(fullRecord());
    // Outside strings there is no white space at all; inside, "/" is always escaped.
    bool inString = false;
    // Quotes toggle inString. A backslash inside a string skips the character after it, so an
    // escaped quote never toggles the state.
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"') {
            inString = !inString;
        } else if (!inString) {
            EXPECT_FALSE(std::isspace(static_cast<unsigned char>(c))) << "white space at " << i;
        }
        // Each escaped slash is stepped over together with its backslash, so any slash the loop
        // reaches fails here unless a backslash stands right before it.
        if (c == '/') {
            EXPECT_EQ(json[i - 1], '\\') << "unescaped slash at " << i;
        }
    }
    EXPECT_TRUE(json.contains(R"("savedImagePath":"\/home\/me\/Downloads\/Screenshot-)"));
    // Output must not begin with a UTF-8 byte order mark.
    EXPECT_FALSE(json.startsWith("\xEF\xBB\xBF"));

    const QJsonObject object = parsed(json);
    // recordId was built from lower-case text, yet it is written in upper case.
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
    EXPECT_EQ(object.value("marks").toArray()[1].toObject().value("id").toString(),
              QStringLiteral("A0B1C2D3-E4F5-4A6B-8C7D-0E1F2A3B4C5D"));
}

// The reading side of the two previous tests: either slash form, either letter case.
TEST(RecordFile, ReadsPlainSlashesAndLowerCaseIds)
{
    // The title mixes a plain slash with an escaped one, and both ids are in lower case. decode
    // must accept each of these forms.
    const QByteArray json = R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","title":"a/b\/c","created":1,)"
                            R"("marks":[{"id":"a0b1c2d3-e4f5-4a6b-8c7d-0e1f2a3b4c5d","kind":"pen","points":[[1,2]],)"
                            R"("color":[1,0,0,1],"width":3,"text":""}],"savedImagePath":"/tmp\/x.png"})";
    const auto read = RecordFile::decode(json);
    ASSERT_TRUE(read.has_value()) << read.error().description.toStdString();
    EXPECT_EQ(read->id, recordId);
    EXPECT_EQ(read->marks.at(0).id, markId);
    EXPECT_EQ(read->title, QStringLiteral("a/b/c"));
    EXPECT_EQ(read->savedImagePath, QStringLiteral("/tmp/x.png"));
}

// The reference instant plus 0 or 1 second must be written as the bare integer 0 or 1 between
// commas. That means no fractional part or exponent is written, and created is not the first key.
TEST(RecordFile, CreatedCountsSecondsFrom2001Utc)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (int seconds : {0, 1}) {
        CaptureRecord record = bareRecord();
        record.created = Timestamp::fromDateTime(reference.addSecs(seconds));
        const QByteArray json = encoded(record);
        EXPECT_TRUE(json.contains(QByteArray(",\"created\":") + QByteArray::number(seconds) + ','))
            << json.toStdString();
        EXPECT_EQ(parsed(json).value("created").toDouble(), double(seconds));
    }
}

TEST(RecordFile, NumbersReadBackAsTheSameDouble)
{
    // These values stress shortest round-trip formatting. 0.1 and 1/3 need 17 significant digits.
    // 2^53+2 lies past the range where every integer is exact, and 2^64 lies past 64-bit integers.
    // 5e-324 is the smallest subnormal, and max() is the largest finite double.
    const double values[] = {
        0.1,  1.0 / 3, 1e-300, 9007199254740994.0 /* 2^53 + 2 */,  18446744073709551616.0 /* 2^64 */,
        1e23, -2.5e-7, 5e-324, std::numeric_limits<double>::max(), 787593600.123456};
    for (double v : values) {
        CaptureRecord record = bareRecord();
        record.created = Timestamp{v};
        Mark mark = textMark();
        mark.points = {{v, -v}};
        // A one-part colour is accepted and must read back as one part.
        mark.color = {v};
        mark.width = v;
        mark.textBoxWidth = v;
        mark.fontSize = v;
        record.marks = {mark};
        record.crop = QRectF(v, v, v, v);
        const auto read = RecordFile::decode(encoded(record));
        ASSERT_TRUE(read.has_value()) << v << ": " << read.error().description.toStdString();
        expectSameRecord(*read, record);
    }
}

TEST(RecordFile, NonFiniteNumbersMakeTheWriteFail)
{
    // Each entry writes the bad value into a single numeric field. The record keeps only textMark,
    // so marks[0] has both optionals, a points[1] and a fourth colour part at index 3.
    const std::pair<const char *, std::function<void(CaptureRecord &, double)>> places[] = {
        {"created", [](CaptureRecord &r, double v) { r.created = Timestamp{v}; }},
        {"point", [](CaptureRecord &r, double v) { r.marks[0].points[1].setY(v); }},
        {"color", [](CaptureRecord &r, double v) { r.marks[0].color[3] = v; }},
        {"width", [](CaptureRecord &r, double v) { r.marks[0].width = v; }},
        {"textBoxWidth", [](CaptureRecord &r, double v) { r.marks[0].textBoxWidth = v; }},
        {"fontSize", [](CaptureRecord &r, double v) { r.marks[0].fontSize = v; }},
        {"crop origin", [](CaptureRecord &r, double v) { r.crop = QRectF(v, 0, 1, 1); }},
        {"crop size", [](CaptureRecord &r, double v) { r.crop = QRectF(0, 0, 1, v); }},
    };
    for (const auto &[place, set] : places) {
        // NaN, positive infinity and negative infinity must each be refused in every place.
        for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            CaptureRecord record = fullRecord();
            record.marks = {textMark()};
            set(record, bad);
            const auto written = RecordFile::encode(record);
            EXPECT_FALSE(written.has_value()) << place << " = " << bad;
            if (!written) {
                EXPECT_FALSE(written.error().description.isEmpty());
                // A refused write reports the storage domain, whereas a refused read reports the
                // file domain.
                EXPECT_EQ(written.error().domain, ErrorDomain::storage);
                EXPECT_EQ(written.error().code, int(StorageError::recordNotEncodable));
            }
        }
    }
}

TEST(RecordFile, AbsentOrNullOptionalsReadAsNone)
{
    QJsonObject object = parsed(encoded(fullRecord()));
    // A null crop and a null path must read as absent, just as a missing key does. An unknown key
    // must be ignored on reading.
    object.insert("crop", QJsonValue::Null);
    object.insert("savedImagePath", QJsonValue::Null);
    object.insert("unknownKey", 42);
    QJsonArray marks = object.value("marks").toArray();
    // Index 1 is the text mark, the only one whose optionals are present before this edit.
    QJsonObject mark = marks[1].toObject();
    mark.insert("textBoxWidth", QJsonValue::Null);
    mark.remove("fontSize");
    marks[1] = mark;
    object.insert("marks", marks);

    const auto read = RecordFile::decode(QJsonDocument(object).toJson());
    ASSERT_TRUE(read.has_value()) << read.error().description.toStdString();
    EXPECT_FALSE(read->crop.has_value());
    EXPECT_FALSE(read->savedImagePath.has_value());
    EXPECT_FALSE(read->marks[1].textBoxWidth.has_value());
    EXPECT_FALSE(read->marks[1].fontSize.has_value());
    // Writing the decoded record again drops the unknown key.
    EXPECT_FALSE(encoded(*read).contains("unknownKey")) << "unknown keys are not kept";
}

// The name becomes the suffix of the test instance name and is also printed by PrintTo.
struct Rejection {
    const char *name;
    std::function<void(QJsonObject &)> change;
};

// toArray and toObject hand back copies. The changed mark must therefore be put back into the
// array, and the array back into the record, or the record stays unchanged.
void onMark(QJsonObject &record, const std::function<void(QJsonObject &)> &change)
{
    QJsonArray marks = record.value("marks").toArray();
    QJsonObject mark = marks[0].toObject();
    change(mark);
    marks[0] = mark;
    record.insert("marks", marks);
}

// Captures the key pointer and the value by copy. The key must outlive the lambda, which string
// literals do.
std::function<void(QJsonObject &)> setKey(const char *key, QJsonValue value)
{
    return [=](QJsonObject &o) { o.insert(QLatin1String(key), value); };
}
std::function<void(QJsonObject &)> removeKey(const char *key)
{
    return [=](QJsonObject &o) { o.remove(QLatin1String(key)); };
}
// Applies the change to the first mark, which is the arrow in fullRecord.
std::function<void(QJsonObject &)> inMark(std::function<void(QJsonObject &)> change)
{
    return [=](QJsonObject &o) { onMark(o, change); };
}

void PrintTo(const Rejection &r, std::ostream *os) { *os << r.name; }

class RecordFileRejects : public testing::TestWithParam<Rejection> {};

TEST_P(RecordFileRejects, TheWholeRecord)
{
    QJsonObject object = parsed(encoded(fullRecord()));
    // Decoding the unchanged object first means that any failure after the change can only come
    // from the change.
    ASSERT_TRUE(RecordFile::decode(QJsonDocument(object).toJson()).has_value()) << "the unchanged record reads";
    GetParam().change(object);
    const auto read = RecordFile::decode(QJsonDocument(object).toJson(QJsonDocument::Compact));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().domain, ErrorDomain::file);
    EXPECT_FALSE(read.error().description.isEmpty());
}

// Forms that decode refuses: a non-UUID, a UUID in braces, one digit short, no hyphens, and a
// non-hex letter. Only the hyphenated 36-character form is read, in either letter case.
const QString badUuids[] = {QStringLiteral("not-a-uuid"), QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"),
                            QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4"),
                            QStringLiteral("6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b"),
                            QStringLiteral("6g1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")};

// Every instance is a single change to a record that otherwise decodes. A missing or mistyped
// required key fails the whole record, and so does a null created or text, even though null
// optionals are accepted. The generator at the end turns each name into the test name, so names
// must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileRejects,
    testing::Values(
        Rejection{"MissingId", removeKey("id")}, Rejection{"MissingTitle", removeKey("title")},
        Rejection{"MissingCreated", removeKey("created")}, Rejection{"MissingMarks", removeKey("marks")},
        Rejection{"MissingMarkId", inMark(removeKey("id"))}, Rejection{"MissingKind", inMark(removeKey("kind"))},
        Rejection{"MissingPoints", inMark(removeKey("points"))}, Rejection{"MissingColor", inMark(removeKey("color"))},
        Rejection{"MissingWidth", inMark(removeKey("width"))},
        Rejection{"MissingTextOfANonTextMark", inMark(removeKey("text"))}, Rejection{"IdNumber", setKey("id", 5)},
        Rejection{"TitleNumber", setKey("title", 5)}, Rejection{"CreatedString", setKey("created", "0")},
        Rejection{"CreatedNull", setKey("created", QJsonValue::Null)},
        Rejection{"MarksObject", setKey("marks", QJsonObject())},
        Rejection{"MarkNotObject", setKey("marks", QJsonArray{5})},
        Rejection{"CropString", setKey("crop", "10,10,5,5")},
        Rejection{"CropFlat", setKey("crop", QJsonArray{1, 2, 3, 4})},
        Rejection{"CropShort", setKey("crop", QJsonArray{QJsonArray{1, 2}})},
        Rejection{"CropShortSize", setKey("crop", QJsonArray{QJsonArray{1, 2}, QJsonArray{3}})},
        Rejection{"CropStringNumber", setKey("crop", QJsonArray{QJsonArray{1, 2}, QJsonArray{3, "4"}})},
        Rejection{"SavedImagePathNumber", setKey("savedImagePath", 1)},
        Rejection{"MarkIdNumber", inMark(setKey("id", 5))}, Rejection{"KindNumber", inMark(setKey("kind", 5))},
        Rejection{"PointsObject", inMark(setKey("points", QJsonObject()))},
        Rejection{"PointNotArray", inMark(setKey("points", QJsonArray{5}))},
        Rejection{"PointShort", inMark(setKey("points", QJsonArray{QJsonArray{1}}))},
        Rejection{"PointString", inMark(setKey("points", QJsonArray{QJsonArray{1, "2"}}))},
        Rejection{"ColorString", inMark(setKey("color", "red"))},
        Rejection{"ColorComponentString", inMark(setKey("color", QJsonArray{1, "0", 0, 1}))},
        Rejection{"WidthString", inMark(setKey("width", "3"))}, Rejection{"TextNumber", inMark(setKey("text", 5))},
        Rejection{"TextNull", inMark(setKey("text", QJsonValue::Null))},
        Rejection{"TextBoxWidthString", inMark(setKey("textBoxWidth", "240"))},
        Rejection{"FontSizeBool", inMark(setKey("fontSize", true))},
        Rejection{"BadUuid", [](QJsonObject &o) { o.insert("id", badUuids[0]); }},
        Rejection{"UuidInBraces", [](QJsonObject &o) { o.insert("id", badUuids[1]); }},
        Rejection{"UuidShort", [](QJsonObject &o) { o.insert("id", badUuids[2]); }},
        Rejection{"UuidWithoutHyphens", [](QJsonObject &o) { o.insert("id", badUuids[3]); }},
        Rejection{"UuidNonHexDigit", inMark([](QJsonObject &o) { o.insert("id", badUuids[4]); })}),
    [](const testing::TestParamInfo<Rejection> &info) { return std::string(info.param.name); });

TEST(RecordFile, RejectsTextsThatAreNoRecordObject)
{
    // Empty text, a truncated object, an array, a number, a string, null, an object with a
    // trailing comma, and a record whose created value overflows.
    const QByteArray texts[] = {
        "", "{", "[]", "5", "\"record\"", "null", R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",})",
        // 1e999 parses as infinity, which could never be written back.
        R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B","title":"","created":1e999,"marks":[]})"};
    for (const QByteArray &text : texts)
        EXPECT_FALSE(RecordFile::decode(text).has_value()) << text.toStdString();
}

// Records beyond what one capture may hold are refused when read, and never written.
TEST(RecordFile, RefusesRecordsBeyondWhatOneCaptureMayHold)
{
    namespace Limits = RecordFile::Limits;
    // Every point is (1,2), which matches the "[1,2]" the hand-written JSON emits for each point
    // below.
    const auto pen = [](qsizetype points) {
        Mark mark;
        mark.kind = MarkKind::pen;
        mark.points.assign(size_t(points), QPointF(1, 2));
        return mark;
    };
    // Plain 'x' characters, so toLatin1 below copies the text exactly and no JSON escaping is
    // needed.
    const auto text = [](qsizetype characters) {
        Mark mark = textMark();
        mark.text = QString(characters, u'x');
        return mark;
    };
    struct Case {
        const char *name;
        std::vector<Mark> marks;
        bool readable;
    };
    // Each "beyond" case crosses exactly one limit. In the two "all marks" cases every mark sits
    // at its own limit, so only the total can refuse them. For example, with points 10 and
    // pointsPerMark 3, 10/3+1 = 4 marks of 3 points each make 12, which is more than 10.
    const Case cases[] = {
        {"points of one mark at the limit", {pen(Limits::pointsPerMark)}, true},
        {"points of one mark beyond it", {pen(Limits::pointsPerMark + 1)}, false},
        {"text of one mark at the limit", {text(Limits::textPerMark)}, true},
        {"text of one mark beyond it", {text(Limits::textPerMark + 1)}, false},
        {"marks at the limit", std::vector<Mark>(size_t(Limits::marks), pen(1)), true},
        {"marks beyond it", std::vector<Mark>(size_t(Limits::marks + 1), pen(1)), false},
        {"points of all marks beyond the limit",
         std::vector<Mark>(size_t(Limits::points / Limits::pointsPerMark + 1), pen(Limits::pointsPerMark)), false},
        {"text of all marks beyond the limit",
         std::vector<Mark>(size_t(Limits::text / Limits::textPerMark + 1), text(Limits::textPerMark)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRecord record = bareRecord();
        record.marks = c.marks;
        const auto written = RecordFile::encode(record);
        // encode must accept the record exactly when decode would.
        EXPECT_EQ(written.has_value(), c.readable);
        if (!written) {
            EXPECT_EQ(written.error().code, int(StorageError::recordNotEncodable));
            EXPECT_FALSE(written.error().description.isEmpty());
        }
        // The same record written by hand, as another program or a damaged disk might.
        QByteArray json = R"({"id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B","title":"","created":0,"marks":[)";
        // The hand-built JSON goes around encode, which refuses records beyond the limits, so
        // decode's own checks are tested. The optional text-mark fields are left out, and they are
        // not needed.
        for (size_t i = 0; i < c.marks.size(); ++i) {
            const Mark &mark = c.marks[i];
            json += i ? "," : "";
            json += R"({"id":")" + canonicalUuidText(mark.id).toLatin1() + R"(","kind":")" + mark.kind.toLatin1()
                    + R"(","points":[)";
            for (size_t p = 0; p < mark.points.size(); ++p)
                json += p ? ",[1,2]" : "[1,2]";
            json += R"(],"color":[1,0,0,1],"width":1,"text":")" + mark.text.toLatin1() + "\"}";
        }
        json += "]}";
        const auto read = RecordFile::decode(json);
        EXPECT_EQ(read.has_value(), c.readable);
        if (!read) {
            EXPECT_EQ(read.error().domain, ErrorDomain::file);
            // A read refused for size uses the file domain, and its description must contain the
            // phrase "may hold".
            EXPECT_TRUE(read.error().description.contains("may hold")) << read.error().description.toStdString();
        }
    }
}

} // namespace
