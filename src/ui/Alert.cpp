// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Alert.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tessaloom {
namespace {

// The narrowest alert: a short title or message must not leave a sliver of a window.
constexpr int minimumAlertWidth = 360;
// What a title bar needs besides the title: the window icon, the buttons and padding.
constexpr int titleBarChrome = 140;

// Brings a dialog back in front once it is shown again after being hidden: whatever
// opened meanwhile (the editor of a new capture) would otherwise cover the question it
// cannot get past.
class ReturnInFront : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Hide) {
            hidden_ = true;
            // Shown again, the window would give the keyboard to its first button, and a
            // Return meant for a safe default could then press "Delete".
            focus_ = dialog->focusWidget();
        } else if (event->type() == QEvent::Show && hidden_) {
            hidden_ = false;
            // After the event that showed it has run its course, so it ends up last.
            QTimer::singleShot(0, dialog, [dialog, focus = focus_] {
                dialog->raise();
                dialog->activateWindow();
                if (focus)
                    focus->setFocus(Qt::ActiveWindowFocusReason);
            });
        }
        return false;
    }

private:
    bool hidden_ = false;
    QPointer<QWidget> focus_;
};

} // namespace

void showAlert(const QString &text, QWidget *parent)
{
    // Also where a terminal or the session's journal keeps it.
    std::fprintf(stderr, "tessaloom: %s\n", qPrintable(text));
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Tessaloom"), QStringLiteral("Tessaloom"), QMessageBox::Ok,
                      parent);
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(text);
    alert.setObjectName(QStringLiteral("TessaloomAlert"));
    runModal(alert);
}

int runModal(QDialog &dialog)
{
    makeRoomForTitle(dialog);
    QEventLoop loop;
    int result = QDialog::Rejected;
    QObject::connect(&dialog, &QDialog::finished, &loop, [&](int code) {
        result = code;
        loop.quit();
    });
    QObject::connect(&dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    ReturnInFront inFront;
    dialog.installEventFilter(&inFront);
    QPointer<QDialog> alive(&dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    loop.exec(QEventLoop::DialogExec);
    if (alive)
        dialog.removeEventFilter(&inFront);
    return result;
}

void makeRoomForTitle(QDialog &dialog)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    int width =
        std::max(minimumAlertWidth, QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) + titleBarChrome);
    if (const QScreen *screen = dialog.screen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    // A message box sizes itself from its layout when shown, overriding any minimum width
    // set on it; a row as wide as needed in that layout is what it honours. It rebuilds
    // the layout when its texts change, so the row goes in last.
    if (auto *box = qobject_cast<QMessageBox *>(&dialog)) {
        auto *grid = qobject_cast<QGridLayout *>(box->layout());
        const char *const marked = "tessaloomTitleRoomIn";
        if (grid && box->property(marked).value<quintptr>() != quintptr(grid)) {
            box->setProperty(marked, QVariant::fromValue(quintptr(grid)));
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                          grid->columnCount());
        }
        return;
    }
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), width));
}

} // namespace tessaloom
