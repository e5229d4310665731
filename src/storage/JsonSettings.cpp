// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/JsonSettings.h"

#include <QFile>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace tessaloom::JsonSettings {
namespace {

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray data = device.readAll();
    // A settings file that is new or was emptied holds no values; that is not an error.
    if (data.trimmed().isEmpty())
        return true;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(data) == data.size();
}

} // namespace

QSettings::Format format()
{
    static const QSettings::Format registered = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return registered;
}

namespace {

// QSettings replaces a file it could not read with what it holds (nothing) at its next
// write. The file is moved aside first, under a name that is free, so the user's bytes
// are kept and the application goes on with the defaults.
std::shared_ptr<QSettings> keepingUnreadable(std::shared_ptr<QSettings> settings)
{
    if (settings->status() != QSettings::FormatError)
        return settings;
    const QString file = settings->fileName();
    QString aside = file + QStringLiteral(".unreadable");
    for (int n = 2; QFile::exists(aside); ++n)
        aside = file + QStringLiteral(".unreadable-%1").arg(n);
    if (QFile::rename(file, aside))
        qWarning("The settings file %s could not be read; it was kept as %s and the defaults are used.",
                 qPrintable(file), qPrintable(aside));
    return settings;
}

} // namespace

std::shared_ptr<QSettings> user()
{
    return keepingUnreadable(std::make_shared<QSettings>(format(), QSettings::UserScope, QStringLiteral("Tessaloom"),
                                                         QStringLiteral("Tessaloom")));
}

std::shared_ptr<QSettings> atPath(const QString &file)
{
    return keepingUnreadable(std::make_shared<QSettings>(file, format()));
}

} // namespace tessaloom::JsonSettings
