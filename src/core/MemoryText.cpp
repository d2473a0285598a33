#include "MemoryText.h"

namespace concordix {

QString memoryText(std::uint64_t bytes, const QLocale& locale)
{
    constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
    std::uint64_t whole = bytes / kMiB;
    // A remainder r of 2^20 is r/2^20 mebibytes; tenths = round(10 r / 2^20). No count of bytes
    // lies exactly half-way between two tenths (2^20 would have to divide 5 r with r odd times
    // 2^18 / 5), so rounding half up cannot differ from any other tie rule.
    std::uint64_t tenths = ((bytes % kMiB) * 10 + kMiB / 2) / kMiB;
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    return QString::number(whole) + locale.decimalPoint() + QString::number(tenths)
        + QStringLiteral(" MiB");
}

} // namespace concordix
