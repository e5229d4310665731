// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <expected>
#include <memory>

namespace tessaloom {

// The error domains this program uses. The first five are the program's own; the
// others carry platform failures unchanged.
namespace ErrorDomain {
inline const QString app = QStringLiteral("Tessaloom");
inline const QString storage = QStringLiteral("Tessaloom.Storage");
inline const QString migration = QStringLiteral("Tessaloom.Migration");
inline const QString recording = QStringLiteral("Tessaloom.Recording");
inline const QString permission = QStringLiteral("Tessaloom.Permission");
inline const QString file = QStringLiteral("Tessaloom.File");
inline const QString posix = QStringLiteral("POSIX");
inline const QString ffmpeg = QStringLiteral("FFmpeg");
inline const QString x11 = QStringLiteral("X11");
} // namespace ErrorDomain

// Codes of the "Tessaloom.File" domain: the kinds of file failure that the rest of the
// program names explicitly.
enum class FileErrorCode : int {
    noSuchFile = 4,
    readCorruptFile = 259,
    readUnsupportedScheme = 262,
    writeUnknown = 512,
    featureUnsupported = 3328,
};

// A failure: where it comes from (domain and code), what the user is told
// (description), and optionally the failure that caused it.
struct Error {
    QString domain;
    int code = 0;
    QString description;
    std::shared_ptr<const Error> underlying;

    Error() = default;
    Error(QString domain, int code, QString description)
        : domain(std::move(domain)), code(code), description(std::move(description))
    {}
    Error(QString domain, int code, QString description, Error cause)
        : domain(std::move(domain)), code(code), description(std::move(description)),
          underlying(std::make_shared<const Error>(std::move(cause)))
    {}

    // An errno value as a "POSIX" error; `context` (usually a path) is put in front of
    // the system's text so the user can tell which file failed.
    static Error posix(int errnum, const QString &context = {});
    // One of the named file failures, with a plain description.
    static Error file(FileErrorCode code, const QString &path = {});

    bool operator==(const Error &other) const;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail(Error::posix(errno, path));`
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

} // namespace tessaloom

// TRY(expression) evaluates a Result; on failure the enclosing function returns its
// error, otherwise the expression yields the value (nothing for Result<void>):
//     const QByteArray data = TRY(FileOps::read(path));
//     TRY(AtomicFile::write(path, data));
// CO_TRY is the same for coroutines, which must co_return instead. Both are GNU
// statement expressions, which GCC and Clang support.
#define TRY(expression)                                                                                                \
    __extension__({                                                                                                    \
        auto tryResult_ = (expression);                                                                                \
        if (!tryResult_)                                                                                               \
            return ::tessaloom::fail(std::move(tryResult_).error());                                                   \
        std::move(tryResult_).value();                                                                                 \
    })
#define CO_TRY(expression)                                                                                             \
    __extension__({                                                                                                    \
        auto tryResult_ = (expression);                                                                                \
        if (!tryResult_)                                                                                               \
            co_return ::tessaloom::fail(std::move(tryResult_).error());                                                \
        std::move(tryResult_).value();                                                                                 \
    })
