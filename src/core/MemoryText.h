#pragma once
// The memory display's text: a byte count in kibibytes with one decimal at most, the decimal
// separator of a locale, and " K".

#include <QLocale>
#include <QString>

#include <cstdint>

namespace concordix {

// "15360 K", "15361.3 K", "15361,3 K": bytes / 1024 rounded to one decimal place; the digits are
// ASCII, with no thousands separators; a decimal digit of 0 is left out together with the
// separator. Exact for every count: there is no float rounding in between.
QString memoryText(std::uint64_t bytes, const QLocale& locale = QLocale());

} // namespace concordix
