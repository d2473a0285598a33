#pragma once
// The memory display's text: a byte count in mebibytes with one decimal, the decimal separator of
// a locale, and " MiB".

#include <QLocale>
#include <QString>

#include <cstdint>

namespace concordix {

// "15.0 MiB", "52.5 MiB", "52,5 MiB": bytes / 2^20 rounded to one decimal place, which is always
// shown (the text keeps its width as the figure moves). The digits are ASCII, with no thousands
// separators; the decimal separator is the locale's. Exact for every count: there is no float
// rounding in between.
QString memoryText(std::uint64_t bytes, const QLocale& locale = QLocale());

} // namespace concordix
