#pragma once
// Fail-safe copy of a file's content over another file.

#include "Digest.h"
#include "Expected.h"

#include <QString>

namespace concordix {

// Copies the content of `source` over `destination`. The new content is written into a temporary
// file in the destination folder (unnamed where the file system allows it), flushed to disk and
// then renamed over the destination, which keeps its permission bits. Until that rename the old
// destination stays byte-identical, whatever fails or whenever the process dies; a failure never
// leaves a short file. The source is locked exclusively (advisory) while it is read.
Expected<void> copiar_arquivo(const QString& source, const QString& destination,
                              const Interrupt& interrupt = {});

} // namespace concordix
