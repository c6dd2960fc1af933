// Finding the main charset of a message: the walk procedure that the
// charset homogenising step runs over every part.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

#include <optional>
#include <string>

struct QELMailPart;

struct QELMailMainCharsetState {
    QELContext* context = nullptr;
    std::optional<std::string> selectedCharset;  // official name
};

// For a text leaf that is not an attachment and names a charset: makes its
// official name the selected one, unless "utf-8" was already selected.
// Always returns 0 (a charset that cannot be copied is left unselected).
QELError sFindMainCharsetProc(QELMailPart* part, void* state);
