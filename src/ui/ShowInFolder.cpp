// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShowInFolder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tessaloom {
namespace {

// Serves as the fallback both when no session bus exists and when the ShowItems call fails. It
// opens the file's parent directory, so the file itself is not selected.
void openFolderOf(const QString &file)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

} // namespace

void showInFolder(const QString &file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus no file manager can be asked, so the folder is opened at once,
    // synchronously.
    if (!bus.isConnected()) {
        openFolderOf(file);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id. The empty string passes no startup id.
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a file manager that is slow to start must not freeze the alert.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    // The lambda captures `file` by value because the reply arrives after the caller's argument
    // may be gone. Using `watcher` as the context object ties the connection's lifetime to the
    // watcher.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [file](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            openFolderOf(file);
        // The watcher is deleted whether or not the call failed, so each call leaks nothing.
        finished->deleteLater();
    });
}

} // namespace tessaloom
