// The kinds of client commands and server response lines. Their values are
// the capture-group numbers by which the grammar's patterns recognise them
// (imap_patterns.h), plus values of their own for what no single group names.
#pragma once

#include "QELtypes.h"

namespace QELProxy {

// The group of Cmd from 3 on; the four UID forms that the proxy treats
// specially are 50 + the place of their sub-command in UIDCmd. 1 and 2 are
// never produced (Cmd's tag and its keyword alternative).
enum EIMAPCommandType : u32 {
    kIMAPCommand_Invalid = 0,
    kIMAPCommand_UID = 3, // with a sub-command other than the four below
    kIMAPCommand_FETCH = 4,
    kIMAPCommand_STORE = 5,
    kIMAPCommand_EXPUNGE = 6,
    kIMAPCommand_CAPABILITY = 7,
    kIMAPCommand_NOOP = 8,
    kIMAPCommand_LIST = 9,
    kIMAPCommand_LSUB = 10,
    kIMAPCommand_SELECT = 11,
    kIMAPCommand_STATUS = 12,
    kIMAPCommand_SEARCH = 13,
    kIMAPCommand_SUBSCRIBE = 14,
    kIMAPCommand_UNSUBSCRIBE = 15,
    kIMAPCommand_LOGIN = 16,
    kIMAPCommand_AUTHENTICATE = 17,
    kIMAPCommand_CHECK = 18,
    kIMAPCommand_CLOSE = 19,
    kIMAPCommand_COPY = 20,
    kIMAPCommand_RENAME = 21,
    kIMAPCommand_APPEND = 22,
    kIMAPCommand_CREATE = 23,
    kIMAPCommand_DELETE = 24,
    kIMAPCommand_EXAMINE = 25,
    kIMAPCommand_LOGOUT = 26,
    kIMAPCommand_STARTTLS = 27,
    kIMAPCommand_OVID = 28,
    kIMAPCommand_IDLE = 29,
    kIMAPCommand_UID_FETCH = 50,
    kIMAPCommand_UID_STORE = 51,
    kIMAPCommand_UID_SEARCH = 52,
    kIMAPCommand_UID_COPY = 53,
};

// The group of Response_Type from 4 on for the worded kinds; 4 to 6 are also
// what Response_Status gives for a tagged reply, so one variable holds either.
enum EResponseType : u32 {
    kIMAPResponse_Other = 0,
    kIMAPResponse_OK = 4,
    kIMAPResponse_NO = 5,
    kIMAPResponse_BAD = 6,
    kIMAPResponse_BYE = 7,
    kIMAPResponse_FLAGS = 8,
    kIMAPResponse_LIST = 9,
    kIMAPResponse_LSUB = 10,
    kIMAPResponse_SEARCH = 11,
    kIMAPResponse_STATUS = 12,
    kIMAPResponse_CAPABILITY = 13,
    kIMAPResponse_Continuation = 50, // a line tagged "+", set by the tagged-reply reader
    kIMAPResponse_EXISTS = 51,
    kIMAPResponse_EXPUNGE = 52,
    kIMAPResponse_FETCH = 53,
    kIMAPResponse_RECENT = 54,
};

} // namespace QELProxy
