// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaloom {

// An alert of the application's own: a bold message, an informative text below it
// (both plain text, since they may hold file names), an optional accessory widget and
// a row of buttons, the first of which is the default. Escape and the window's close
// button answer as the escape button. run() shows it application-modal without a
// nested event loop, wide enough for its title, and completes, after the event that
// closed it, with the index of the button that answered (hiding it answers nothing).
//
// Created, run and destroyed on the GUI thread by the recording alerts.
class AlertDialog : public QDialog {
    Q_OBJECT
public:
    // The code done() receives for the first button; the others follow.
    static constexpr int firstButtonCode = 1000;

    AlertDialog(const QString &message, const QString &informative, const QStringList &buttons,
                QWidget *parent = nullptr);

    // Placed between the texts and the buttons; the dialog takes it over.
    void setAccessory(QWidget *accessory);
    // Which button Escape and closing the window answer as (the first by default).
    void setEscapeButton(int index) { escapeButton_ = index; }
    void setMessage(const QString &message);

    QLabel *messageLabel() const { return message_; }
    QLabel *informativeLabel() const { return informative_; }
    QPushButton *button(int index) const { return buttons_.value(index); }

    // Shows the alert and completes with the index of the answering button once it
    // closed (done(firstButtonCode + i) answers as button i).
    QCoro::Task<int> run();

    void reject() override;

private:
    QLabel *message_;
    QLabel *informative_;
    QVBoxLayout *layout_;
    QList<QPushButton *> buttons_;
    int escapeButton_ = 0;
};

} // namespace tessaloom
