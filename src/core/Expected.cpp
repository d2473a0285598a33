/*
 * Builds Failure values, each factory fixing the kind and errno, and classifies them by those two
 * fields, never by the reason text.
 */
#include "Expected.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <cstring>

namespace concordix {

Failure Failure::fromErrno(const QString& path, int err)
{
    // The text is copied at once, since a later strerror call may overwrite its buffer.
    return Failure{Kind::System, path, err, QString::fromLocal8Bit(std::strerror(err))};
}

Failure Failure::notRegular(const QString& path)
{
    return Failure{Kind::NotRegular, path, 0, QStringLiteral("not a regular file")};
}

Failure Failure::locked(const QString& path)
{
    return Failure{Kind::Locked, path, 0, QStringLiteral("the file is locked by another program")};
}

Failure Failure::refused(Cause cause, const QString& path, const QString& reason)
{
    // Built on invalid(), so error stays 0 and both tests below answer false.
    Failure f = invalid(path, reason);
    f.cause = cause;
    return f;
}

Failure Failure::cancelled(const QString& path)
{
    return Failure{Kind::Cancelled, path, 0, QStringLiteral("cancelled")};
}

Failure Failure::invalid(const QString& path, const QString& reason)
{
    return Failure{Kind::Invalid, path, 0, reason};
}

bool Failure::isShortage() const
{
    return kind == Kind::System && isMachineLimit(error);
}

bool Failure::isAbsence() const
{
    // EACCES gives false: a path that may not be searched is not proven absent.
    return kind == Kind::System && (error == ENOENT || error == ENOTDIR);
}

QString Failure::message() const
{
    return displayPath(path) + QStringLiteral(": ") + reason;
}

} // namespace concordix
