#include "core/text/string_utils.h"

#include <cstring>
#include <strings.h>

bool StrEqual(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

bool StrCaseEqual(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

bool StrNEqual(const char* a, const char* b, u32 n)
{
    return a && b && std::strncmp(a, b, n) == 0;
}

bool StrNCaseEqual(const char* a, const char* b, u32 n)
{
    return a && b && strncasecmp(a, b, n) == 0;
}

char* StrDup(const char* s)
{
    return s ? strdup(s) : nullptr;
}
