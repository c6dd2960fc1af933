/* The one table of result codes. The numbers are fixed by the host contract. */
#ifndef QEL_ERRORS_H
#define QEL_ERRORS_H

#include "QELtypes.h"

enum {
    kQELError_NoErr = 0,

    kQELError_BadParameters = -12000,
    kQELError_OutOfMemory = -11999,
    kQELError_BufferTooSmall = -11998,
    kQELError_FileIO = -11997,
    kQELError_ReadFailed = -11990,
    kQELError_WriteFailed = -11989,
    kQELError_ConsoleRead = -11988,
    kQELError_UserAbort = -11987,
    kQELError_InternalError = -11982,
    kQELError_BadAddress = -11981,
    kQELError_Unknown = -11980,
    kQELError_EndOfIteration = -11978,
    kQELError_NotInitialized = -11977,
    kQELError_CorruptData = -11976,
    kQELError_NotAvailable = -11975,
    kQELError_MatchNotFound = -11974,
    kQELError_TryAgain = -11973,
    kQELError_NotPermitted = -11972,
    kQELError_Busy = -11971,
    kQELError_LockFailed = -11970,
    kQELError_NotConnected = -11969,
    kQELError_TooLarge = -11968,
    kQELError_NoSpace = -11960,
    kQELError_BadUTF8 = -11952,
    kQELError_CacheLockMissing = -11950,
    kQELError_CharsetConversion = -11937,

    kQELError_SecretMissing = -11489,
    kQELError_AttachmentUnchanged = -11478,
    kQELError_SkipSection = -11475,
    kQELError_CorruptRecord = -11444,
    kQELError_BadMagic = -11408,

    /* The crypto layer's own block. */
    kQELError_BadPassphrase = -11300,
    kQELError_NoSecretKey = -11301,
    kQELError_IntegrityCheckFailed = -11302,
    kQELError_NotIntegrityProtected = -11303,
    kQELError_UnsupportedAlgorithm = -11304,
    kQELError_NotEncrypted = -11305,
    kQELError_KeyUnusable = -11306,
    kQELError_Unrecognized = -11307,
    kQELError_SignedDataMissing = -11308,
    kQELError_RandomFailure = -11309,

    /* Network class: -11100 .. -11085, -11050, -11049 (with -11969, -11989, -11990). */
    kQELError_NetworkFirst = -11100,
    kQELError_SocketNotConnected = -11097,
    kQELError_WaitTimedOut = -11086,
    kQELError_NetworkLast = -11085,
    kQELError_Network1 = -11050,
    kQELError_Network2 = -11049,

    kQELError_SignerNotFound = -10988,

    kQELError_UnknownService = -12600,
    kQELError_NamedGroupMissing = -12596,
    kQELError_BadServerReply = -12594,
    kQELError_TLSRequired = -12593,
    kQELError_NoServerIdentity = -12590,
    kQELError_PatternCompile = -12577,
    kQELError_StartTLSFailed = -12576,
    kQELError_MIMEStructure = -12569,
    kQELError_MalformedField = -12567,
    kQELError_ParameterAbsent = -12566,
    kQELError_NotMultipart = -12565,
    kQELError_NestingLimit = -12563,

    /* The only positive code; it belongs to the instant-messaging layer. */
    kQELError_IMSPIntegrity = 1638
};

#endif
