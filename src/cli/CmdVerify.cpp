#include "Commands.h"

#include <cstdio>

namespace concordix::cli {

int cmdVerify(const QStringList&)
{
    std::fputs("concordix-cli verify: not available yet\n", stderr);
    return 2;
}

} // namespace concordix::cli
