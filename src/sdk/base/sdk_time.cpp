// SDK time: unsigned 32-bit Unix seconds (UTC), good until 2106. 0 is never
// handed out, since callers use it as "none".
#include <ctime>
#include <limits>

#include "QELsdk.h"

QELTime QELGetQELTimeFromStdTime(time_t time)
{
    if (time < 1)
        return 1;
    if (static_cast<unsigned long long>(time) > std::numeric_limits<QELTime>::max())
        return std::numeric_limits<QELTime>::max();
    return static_cast<QELTime>(time);
}

time_t QELGetStdTimeFromQELTime(QELTime time)
{
    return static_cast<time_t>(time);
}

QELTime QELGetTime(void)
{
    return QELGetQELTimeFromStdTime(std::time(nullptr));
}
