#include "MemoryText.h"

namespace concordix {

QString memoryText(std::uint64_t bytes, const QLocale& locale)
{
    std::uint64_t whole = bytes / 1024;
    // A remainder r of 1024 is r/1024 kibibytes; tenths = round(10 r / 1024). No count of bytes
    // lies exactly half-way between two tenths (that would need 1024 to divide 51.2 + 102.4 n), so
    // rounding half up cannot differ from any other tie rule.
    std::uint64_t tenths = ((bytes % 1024) * 10 + 512) / 1024;
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    QString text = QString::number(whole);
    if (tenths != 0)
        text += locale.decimalPoint() + QString::number(tenths);
    return text + QStringLiteral(" K");
}

} // namespace concordix
