#pragma once
// A small result type: a value, or a Failure that says what went wrong, where and why.
// GCC 12 in C++20 has no std::expected.

#include <QString>

#include <cerrno>
#include <optional>
#include <utility>
#include <variant>

namespace concordix {

struct Failure
{
    enum class Kind {
        System,      // a system call failed; `error` holds errno
        NotRegular,  // the path names a folder, FIFO, socket or device, never opened for reading
        Locked,      // another holder has a conflicting advisory lock
        Cancelled,   // the caller asked to stop
        Invalid,     // bad input (empty path, bad argument)
    };

    // What a refusal of our own is, where the kind and errno do not say it: set where the
    // failure is made, so that nobody reads it back from the reason's text (which is for people,
    // and may change).
    enum class Cause {
        Other,
        LinkAtDestination, // a copy is never written through a destination that is a link
        SameFile,          // source and destination are one file
        SizeDiffers,       // a file of the copy whose size is not the source's: a verdict
        FileChanged,       // the file changed while it was read
        BecameLink,        // a file replaced by a symbolic link while the run went on
    };

    Kind kind = Kind::System;
    QString path;   // as the caller named it (path codec form)
    int error = 0;  // errno for Kind::System, else 0
    QString reason; // the system's text for `error`, or our own
    Cause cause = Cause::Other;

    static Failure fromErrno(const QString& path, int err = errno);
    static Failure notRegular(const QString& path);
    static Failure locked(const QString& path);
    static Failure cancelled(const QString& path);
    static Failure invalid(const QString& path, const QString& reason);
    // Kind::Invalid with its cause.
    static Failure refused(Cause cause, const QString& path, const QString& reason);

    // "path: reason", the path shown readably.
    QString message() const;

    // The machine, not the file, was short of something (descriptors, memory): worth waiting
    // for, and never a verdict on the file. The errors are isMachineLimit's (FileSystem.h).
    bool isShortage() const;
    // Nothing is there to look at: the path, or a folder on its way, does not exist (or a file
    // stands where a folder should).
    bool isAbsence() const;
};

template <typename T>
class [[nodiscard]] Expected
{
public:
    Expected(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : m_v(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(m_v); }
    const T& operator*() const { return std::get<0>(m_v); }
    T* operator->() { return &std::get<0>(m_v); }
    const T* operator->() const { return &std::get<0>(m_v); }
    T& value() { return std::get<0>(m_v); }
    const T& value() const { return std::get<0>(m_v); }
    const Failure& failure() const { return std::get<1>(m_v); }

private:
    std::variant<T, Failure> m_v;
};

template <>
class [[nodiscard]] Expected<void>
{
public:
    Expected() = default;
    Expected(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return !m_failure.has_value(); }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};

} // namespace concordix
