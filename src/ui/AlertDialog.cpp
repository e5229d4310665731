// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AlertDialog.h"

#include "ui/Alert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>

namespace tessaloom {
namespace {

// Awaits the end of a dialog; the waiting task resumes from the event loop, never
// from inside the call that closed the dialog.
struct Closed {
    // A reference: run() builds the Closed from *this, so the dialog outlives the wait.
    QDialog &dialog;
    int code = 0;
    QMetaObject::Connection connection;

    // Never ready: run() has just shown the dialog, and its answer can only come through finished.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The lambda's this points at the Closed kept in the suspended coroutine's frame; with the
        // dialog as context, the connection ends if the dialog is destroyed first.
        connection = QObject::connect(&dialog, &QDialog::finished, &dialog, [this, waiting](int result) {
            // Disconnecting first means a later finished cannot resume the same handle twice.
            QObject::disconnect(connection);
            code = result;
            QTimer::singleShot(0, [waiting] { waiting.resume(); });
        });
    }
    int await_resume() const noexcept { return code; }
};

} // namespace

// Button i answers with done(firstButtonCode + i): for Record and Cancel that is 1000 and 1001.
AlertDialog::AlertDialog(const QString &message, const QString &informative, const QStringList &buttons,
                         QWidget *parent)
    : QDialog(parent), message_(new QLabel(message)), informative_(new QLabel(informative)),
      layout_(new QVBoxLayout(this))
{
    setWindowTitle(message);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    for (QLabel *label : {message_, informative_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    message_->setObjectName(QStringLiteral("message"));
    informative_->setObjectName(QStringLiteral("informative"));
    layout_->addWidget(message_);
    layout_->addWidget(informative_);
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        auto *button = new QPushButton(buttons[i]);
        // Without auto-default, a button that takes focus does not become the default, so Return
        // keeps pressing the first button.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] { done(firstButtonCode + i); });
        buttons_.append(button);
    }
    // The default button sits rightmost, where desktop dialogs put the main action.
    for (int i = int(buttons_.size()) - 1; i >= 0; --i)
        row->addWidget(buttons_[i]);
    if (!buttons_.isEmpty())
        buttons_.front()->setDefault(true);
    layout_->addLayout(row);
    setModal(true);
}

// Index 2 is after both labels and before the button row; a second accessory would land above the
// first.
void AlertDialog::setAccessory(QWidget *accessory) { layout_->insertWidget(2, accessory); }

void AlertDialog::setMessage(const QString &message) { message_->setText(message); }

// Escape and the close button both land here; with escapeButton_ at 0 they answer as the first
// button.
void AlertDialog::reject() { done(firstButtonCode + escapeButton_); }

QCoro::Task<int> AlertDialog::run()
{
    setWindowModality(Qt::ApplicationModal);
    makeRoomForTitle(*this);
    show();
    raise();
    activateWindow();
    Closed closed{*this};
    const int code = co_await closed;
    // Codes below firstButtonCode, such as done(QDialog::Accepted), give -1; done(1002) gives 2.
    co_return code >= firstButtonCode ? code - firstButtonCode : -1;
}

} // namespace tessaloom
