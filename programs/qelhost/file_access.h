// Opening the files qelhost reads under its permission rules: a file must be
// a regular file owned by qelhost's user or root that others may not write;
// a secret file (keys, passphrase, cookie) also keeps group and others out.
// Each refusal names the file and the fix.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

#include "qelhost/unique_fd.h"

namespace qelhost {

enum class FileSecrecy { Ordinary, Secret };
// Refuse: a symbolic link in the file's own place is refused (files that
// qelhost also writes, where a link would redirect the write).
enum class FileLinks { Follow, Refuse };

struct CheckedFile {
    std::string path;
    UniqueFd fd;
    struct stat info {};
};

// The open file, or none with the reason in `error`. The checks are made on
// the open file itself, so the file read is the file checked.
std::optional<CheckedFile> OpenChecked(const std::string& path, FileSecrecy secrecy,
                                       std::string& error, FileLinks links = FileLinks::Follow);

// The refusal of a secret file whose mode lets group or others in; empty
// when there is none.
std::string SecretModeProblem(const CheckedFile& file);

// Reads the whole file; a file above `maxBytes` is refused.
bool ReadAll(const CheckedFile& file, size_t maxBytes, std::string& out, std::string& error);

} // namespace qelhost
