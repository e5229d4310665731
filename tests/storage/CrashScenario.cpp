// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashScenario.h"

#include "StorageTestSupport.h"

#include <QRandomGenerator>
#include <QUuid>

namespace tessaloom::test::CrashScenario {

QImage original() { return noiseImage(320, 200, 11); }

// Returns n % editCount + 1 marks, so n = 6 gives 6 % 4 = 2 and marks 0, 1 and 2. Each mark
// depends only on its index, so edit(n) and edit(n + editCount) are equal lists. A negative n
// whose remainder is below zero leaves the loop empty.
std::vector<Mark> edit(int n)
{
    std::vector<Mark> marks;
    for (int i = 0; i <= n % editCount; ++i) {
        Mark mark;
        // Fixed ids, so a mark list read back compares equal to the one written.
        mark.id = QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0')));
        mark.kind = i % 2 ? MarkKind::pen : MarkKind::rectangle;
        mark.points = {QPointF(10 + 30 * i, 20), QPointF(60 + 40 * i, 150), QPointF(300, 10 + 20 * i)};
        mark.width = 2 + i;
        marks.push_back(mark);
    }
    return marks;
}

void fillLegacy(const QString &legacy)
{
    // A fixed seed makes every run write the same bytes.
    QRandomGenerator random(5);
    auto noise = [&](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        // fillRange fills size / 4 words; every size used here is a multiple of 4, so no byte is
        // left uninitialized.
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        return bytes;
    };
    for (int i = 0; i < 4; ++i) {
        const QString folder = legacy + QStringLiteral("/0000000%1-AAAA-4BBB-8CCC-DDDDDDDDDDDD").arg(i);
        writeFile(folder + QStringLiteral("/record.json"), noise(512));
        writeFile(folder + QStringLiteral("/original.png"), noise(64 * 1024));
    }
    for (int i = 0; i < 3; ++i)
        writeFile(legacy + QStringLiteral("/Recordings/Recording-%1.mp4").arg(i), noise(1024 * 1024));
    writeFile(legacy + QStringLiteral("/keep.txt"), "not ours to move");
}

} // namespace tessaloom::test::CrashScenario
