// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ffprobe as the independent judge of the movies the recording code writes.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

namespace tessaloom::test {

// probeMovie fills this in. When ffprobe prints no JSON object, readable stays false, the other
// fields keep their zero or empty defaults, and error holds ffprobe's stderr.
struct MovieFacts {
    bool readable = false;
    QString videoCodec;
    int width = 0;
    int height = 0;
    int audioStreams = 0;
    double duration = 0;
    // Presentation times of the video packets, in seconds.
    std::vector<double> packetTimes;
    QString error;
};

// Waits up to 120 s for the program. Stdout is returned only on a normal exit with code 0, and an
// empty array otherwise, so callers treat empty output as failure. When asked for, stderr is
// copied to *error even on success.
inline QByteArray runTool(const QString &program, const QStringList &arguments, QString *error = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (error)
        *error = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? process.readAllStandardOutput()
                                                                                   : QByteArray();
}

inline MovieFacts probeMovie(const QString &path)
{
    MovieFacts facts;
    // -show_entries adds a packets array that holds only pts_time and stream_index for each
    // packet, next to the full streams and format sections.
    const QByteArray json =
        runTool(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                 QStringLiteral("-show_format"), QStringLiteral("-show_entries"),
                 QStringLiteral("packet=pts_time,stream_index"), QStringLiteral("-of"), QStringLiteral("json"), path},
                &facts.error);
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // An unreadable file leaves stdout empty, which fromJson turns into a null document whose
    // object() is empty.
    if (root.isEmpty())
        return facts;
    facts.readable = true;
    // Only the first video stream counts. Its index, -1 until one is found, filters the packets
    // below, so audio packets never enter packetTimes, and with no video stream nothing matches.
    int videoIndex = -1;
    for (const QJsonValue &value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QStringLiteral("audio"))
            ++facts.audioStreams;
        if (type == QStringLiteral("video") && videoIndex < 0) {
            videoIndex = stream.value(QStringLiteral("index")).toInt();
            facts.videoCodec = stream.value(QStringLiteral("codec_name")).toString();
            facts.width = stream.value(QStringLiteral("width")).toInt();
            facts.height = stream.value(QStringLiteral("height")).toInt();
        }
    }
    facts.duration =
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    for (const QJsonValue &value : root.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject packet = value.toObject();
        if (packet.value(QStringLiteral("stream_index")).toInt() == videoIndex)
            facts.packetTimes.push_back(packet.value(QStringLiteral("pts_time")).toString().toDouble());
    }
    return facts;
}

// How many seconds of the movie decode without error (the time of the last frame
// that decodes), or a negative number when nothing decodes.
inline double decodedSeconds(const QString &path)
{
    QString error;
    // This call asks for decoded frames of the first video stream, so ffprobe decodes the file.
    // The csv=p=0 option prints one bare pts_time per line. If ffprobe exits with an error,
    // runTool returns nothing, and the result is -1 even when some frames decoded.
    const QByteArray out =
        runTool(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"),
                 QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
                &error);
    // Lines that do not parse as numbers, such as the empty line after the last newline, are
    // skipped. The largest time seen is kept, not the time on the last line.
    double last = -1;
    for (const QByteArray &line : out.split('\n')) {
        bool ok = false;
        const double time = line.trimmed().toDouble(&ok);
        if (ok)
            last = std::max(last, time);
    }
    return last;
}

} // namespace tessaloom::test
