// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/ChooserDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaloom {

ChooserDialog::ChooserDialog(const QString &title, const QStringList &items, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tessaloom"));
    setObjectName(QStringLiteral("captureChooser"));
    auto *layout = new QVBoxLayout(this);
    message_ = new QLabel(title, this);
    // Plain text, so a window title holding "<" or "&" is shown as it is and never read as rich
    // text.
    message_->setTextFormat(Qt::PlainText);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    layout->addWidget(message_);
    list_ = new QComboBox(this);
    list_->addItems(items);
    list_->setMinimumWidth(460);
    // On an empty list the index stays at -1, so chosen() gives nothing even when "Capture" is
    // pressed.
    list_->setCurrentIndex(0);
    layout->addWidget(list_);
    auto *buttons = new QDialogButtonBox(this);
    captureButton_ = buttons->addButton(QStringLiteral("Capture"), QDialogButtonBox::AcceptRole);
    cancelButton_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // The default button answers Enter, so Enter alone captures the item selected.
    captureButton_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::optional<int> ChooserDialog::chosen() const
{
    // Both a rejection (Cancel, Escape or closing) and an empty list give nothing.
    if (result() != QDialog::Accepted || list_->currentIndex() < 0)
        return std::nullopt;
    return list_->currentIndex();
}

std::optional<int> ChooserDialog::ask(const QString &title, const QStringList &items)
{
    ChooserDialog dialog(title, items);
    // exec() blocks in a nested event loop until accept or reject; the dialog still exists when
    // chosen() reads it.
    dialog.exec();
    return dialog.chosen();
}

} // namespace tessaloom
