#include "core/log/os_errors.h"

#include <cerrno>
#include <cstring>

#include "QELerrors.h"
#include "core/log/error_text.h"
#include "core/log/logging.h"

namespace {

QELError sMap(int osError)
{
    switch (osError) {
    case 0: return kQELError_NoErr;
    case EPERM: return kQELError_NotPermitted;
    case EBADF: return kQELError_BadParameters;
    case EDEADLK: return kQELError_LockFailed;
    case ENOMEM: return kQELError_OutOfMemory;
    case EFAULT: return kQELError_BadAddress;
    case EBUSY: return kQELError_Busy;
    case EINVAL: return kQELError_BadParameters;
    case EFBIG: return kQELError_TooLarge;
    case ENOSPC: return kQELError_NoSpace;
    case EPIPE: return kQELError_NotConnected;
    case EAGAIN: return kQELError_TryAgain;
    case EDESTADDRREQ: return kQELError_NotConnected;
    case ENOBUFS: return kQELError_OutOfMemory;
    case EDQUOT: return kQELError_TryAgain;
    default: return kQELError_Unknown;
    }
}

} // namespace

QELError _QELProxyOSToQELError(int osError)
{
    if (osError == 0)
        return kQELError_NoErr;
    const QELError err = sMap(osError);
    const char* osText = strerrordesc_np(osError); // thread-safe, never translated
    char errText[256];
    qelErrorText(err, errText);
    _qelProxyLogDebug(nullptr, "Converting OS error %d (%s) to QELError %d (%s)", osError,
                      osText != nullptr ? osText : "unknown error", err, errText);
    return err;
}
