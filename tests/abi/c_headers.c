/* Every public header must compile as plain C for hosts written in C. */
#include "QELtypes.h"
#include "QELerrors.h"
#include "QELproxy.h"
#include "QELsdk.h"
#include "QELdyndebug.h"

int main(void)
{
    return (sizeof(QELError) == 4 && kQELError_NoErr == 0) ? 0 : 1;
}
