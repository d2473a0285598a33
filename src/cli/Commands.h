#pragma once

#include <QStringList>

namespace concordix::cli {

// Each command takes its own arguments (after the command word) and returns the exit status.
int cmdMd5(const QStringList& args);
int cmdVerify(const QStringList& args);
int cmdCheck(const QStringList& args);

} // namespace concordix::cli
