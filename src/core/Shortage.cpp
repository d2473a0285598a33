/*
 * Keeps one wait time for the whole process in an atomic, filled from the environment at first use
 * and replaceable later from any thread.
 */
#include "Shortage.h"

#include <atomic>
#include <cstdlib>

namespace concordix {

namespace {

constexpr std::chrono::milliseconds kDefaultWait{10000};

std::chrono::milliseconds fromEnvironment()
{
    const char* text = std::getenv("CONCORDIX_SHORTAGE_WAIT_MS");
    if (!text || !*text)
        return kDefaultWait;
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // Trailing text such as "500ms" or a negative number gives the default, while "0" is accepted
    // as it stands.
    if (*end != '\0' || ms < 0)
        return kDefaultWait;
    return std::chrono::milliseconds(ms);
}

std::atomic<long long>& waitMs()
{
    static std::atomic<long long> ms{fromEnvironment().count()};
    return ms;
}

} // namespace

std::chrono::milliseconds shortageWait()
{
    return std::chrono::milliseconds(waitMs().load(std::memory_order_relaxed));
}

void setShortageWait(std::chrono::milliseconds wait)
{
    waitMs().store(wait.count());
}

} // namespace concordix
