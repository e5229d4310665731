// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the record-file reader. Besides not crashing or hanging on any
// input, every record the reader accepts must be written again without error and read
// back as the very same record: a record that survives loading must survive a save.

#include "record/RecordFile.h"

#include <cstdio>
#include <cstdlib>

using namespace tessaloom;

namespace {

[[noreturn]] void failed(const char *what, const QByteArray &written)
{
    std::fprintf(stderr, "record file round trip broke: %s\nwritten: %s\n", what, written.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A real copy, not QByteArray::fromRawData: the reader may rely on the terminating
    // zero a QByteArray normally carries.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto record = RecordFile::decode(input);
    if (!record)
        return 0;

    const auto written = RecordFile::encode(*record);
    if (!written)
        failed(qPrintable(QStringLiteral("a decoded record cannot be written: ") + written.error().description), input);
    const auto again = RecordFile::decode(*written);
    if (!again)
        failed(qPrintable(QStringLiteral("the written record cannot be read: ") + again.error().description), *written);

    if (again->id != record->id)
        failed("id", *written);
    if (again->title != record->title)
        failed("title", *written);
    if (!(again->created == record->created))
        failed("created", *written);
    if (again->marks != record->marks)
        failed("marks", *written);
    if (!exactlyEqual(again->crop, record->crop))
        failed("crop", *written);
    if (again->savedImagePath != record->savedImagePath)
        failed("savedImagePath", *written);
    return 0;
}
