// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace tessaloom {

// The modal chooser of window and display captures: a bold message, a list holding
// `items` with the first one selected, and the buttons "Capture" (the default) and
// "Cancel". Used on the GUI thread by CaptureService, which runs it through ask().
class ChooserDialog : public QDialog {
    Q_OBJECT
public:
    ChooserDialog(const QString &title, const QStringList &items, QWidget *parent = nullptr);

    // Runs a chooser modally: the chosen index, or nothing on "Cancel".
    static std::optional<int> ask(const QString &title, const QStringList &items);

    // The selected index once the dialog was accepted; nothing otherwise.
    std::optional<int> chosen() const;

    QLabel *message() const { return message_; }
    QComboBox *list() const { return list_; }
    QPushButton *captureButton() const { return captureButton_; }
    QPushButton *cancelButton() const { return cancelButton_; }

private:
    QLabel *message_;
    QComboBox *list_;
    QPushButton *captureButton_;
    QPushButton *cancelButton_;
};

} // namespace tessaloom
