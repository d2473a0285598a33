#pragma once
// Small shared routines: the settings folder, memory use and text shaping.

#include "Expected.h"

#include <QString>

#include <cstdint>

namespace concordix {

// The settings folder, ~/.config/Tremoni/Concordix/ (honours XDG_CONFIG_HOME), ending in exactly
// one "/". It is not created here.
QString pasta_programa();

// Resident set size of this process in bytes.
Expected<std::uint64_t> memoria_processo();

// Seconds as hours:minutes:seconds, hours at least two digits ("00:00:59", "100:00:00").
QString tempo_formatado(qint64 seconds);

// The text unchanged when shorter than n characters, else its first n characters and "...".
QString texto_reticencias(const QString& text, int n);

// Field `index` (from 1) of `text` split at every occurrence of `separator` (case-insensitive)
// and at line breaks; empty when there is no such field.
QString campo_texto(int index, const QString& separator, const QString& text);

} // namespace concordix
