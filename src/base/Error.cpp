// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Error.h"

#include <cstring>

namespace tessaloom {

Error Error::posix(int errnum, const QString &context)
{
    const QString text = QString::fromLocal8Bit(std::strerror(errnum));
    // For example, context "/tmp/x" gives "/tmp/x: " followed by the system's text, while an empty
    // context gives the system's text alone.
    return Error(ErrorDomain::posix, errnum, context.isEmpty() ? text : context + QStringLiteral(": ") + text);
}

Error Error::file(FileErrorCode code, const QString &path)
{
    QString text;
    // There is no default case, so a code outside the enum leaves the text empty and the
    // description is just the path, or nothing.
    switch (code) {
    case FileErrorCode::noSuchFile:
        text = QStringLiteral("The file doesn't exist.");
        break;
    case FileErrorCode::readCorruptFile:
        text = QStringLiteral("The file couldn't be opened because it isn't in the correct format.");
        break;
    case FileErrorCode::readUnsupportedScheme:
        text = QStringLiteral("The file couldn't be opened because symbolic links are not followed.");
        break;
    case FileErrorCode::writeUnknown:
        text = QStringLiteral("The file couldn't be saved.");
        break;
    case FileErrorCode::featureUnsupported:
        text = QStringLiteral("The requested operation is not supported.");
        break;
    }
    if (!path.isEmpty())
        text = path + QStringLiteral(": ") + text;
    // The code is the enum's numeric value, for example noSuchFile gives 4.
    return Error(ErrorDomain::file, static_cast<int>(code), text);
}

bool Error::operator==(const Error &other) const
{
    if (domain != other.domain || code != other.code || description != other.description)
        return false;
    // If either error lacks a cause, they are equal only when both lack one. Otherwise the causes
    // are compared the same way, recursively down the chain.
    if (!underlying || !other.underlying)
        return !underlying && !other.underlying;
    return *underlying == *other.underlying;
}

} // namespace tessaloom
