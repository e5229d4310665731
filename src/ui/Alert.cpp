// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Alert.h"

#include <QMessageBox>

namespace tessaloom {

void showAlert(const QString &text, QWidget *parent)
{
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Tessaloom"), QStringLiteral("Tessaloom"), QMessageBox::Ok,
                      parent);
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(text);
    alert.setObjectName(QStringLiteral("TessaloomAlert"));
    alert.exec();
}

} // namespace tessaloom
