// Reading and writing the store-and-proxy status text, and the fields a
// bounce takes from a saved header block.
#include "mailproxy/smtp/smtp_status_text.h"

#include <new>

namespace {

constexpr std::string_view kCRLF = "\r\n";

// The first occurrence of `marker` at a line start at or after `from`
// (`from` itself counts as one), or npos.
size_t sFindAtLineStart(std::string_view text, std::string_view marker, size_t from)
{
    for (size_t at = text.find(marker, from); at != std::string_view::npos;
         at = text.find(marker, at + 1)) {
        if (at == from || (at >= 2 && text.substr(at - 2, 2) == kCRLF))
            return at;
    }
    return std::string_view::npos;
}

bool sStartsWithNoCase(std::string_view line, std::string_view upper)
{
    if (line.size() < upper.size())
        return false;
    for (size_t i = 0; i < upper.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

std::string_view sSkipSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

} // namespace

QELError QELProxySMTPReadStatusText(std::string_view text, std::vector<std::string_view>* entries)
{
    entries->clear();
    if (text.substr(0, kQELProxySMTPStatusMarker.size()) != kQELProxySMTPStatusMarker)
        return kQELError_CorruptRecord;
    size_t at = kQELProxySMTPStatusMarker.size();
    for (;;) {
        const size_t separator = sFindAtLineStart(text, kQELProxySMTPEntryMarker, at);
        if (separator != std::string_view::npos) {
            if (separator == at)
                return kQELError_CorruptRecord;
            entries->push_back(text.substr(at, separator - at));
            at = separator + kQELProxySMTPEntryMarker.size();
            continue;
        }
        const size_t end = sFindAtLineStart(text, kQELProxySMTPEndMarker, at);
        if (end == std::string_view::npos)
            return kQELError_CorruptRecord;
        if (end > at)
            entries->push_back(text.substr(at, end - at));
        return kQELError_NoErr;
    }
}

QELError QELProxySMTPWriteStatusText(std::span<const std::string_view> entries, std::string* text)
{
    text->clear();
    if (entries.empty())
        return kQELError_NoErr;
    try {
        size_t size = kQELProxySMTPStatusMarker.size() + kQELProxySMTPEndMarker.size();
        for (std::string_view entry : entries)
            size += entry.size() + kCRLF.size() + kQELProxySMTPEntryMarker.size();
        text->reserve(size);
        text->append(kQELProxySMTPStatusMarker);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                text->append(kQELProxySMTPEntryMarker);
            text->append(entries[i]).append(kCRLF);
        }
        text->append(kQELProxySMTPEndMarker);
    } catch (const std::bad_alloc&) {
        text->clear();
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

QELProxySMTPBounceFields QELProxySMTPCollectBounceFields(std::string_view headers)
{
    QELProxySMTPBounceFields fields;
    bool haveSubject = false;
    for (size_t end = headers.find(kCRLF); end != std::string_view::npos;
         headers.remove_prefix(end + 2), end = headers.find(kCRLF)) {
        const std::string_view line = sSkipSpace(headers.substr(0, end));
        if (line.size() > 3 && (sStartsWithNoCase(line, "TO:") || sStartsWithNoCase(line, "CC:"))) {
            // Recipients go to the host as C strings: a NUL ends one there.
            std::string_view value = sSkipSpace(line.substr(3));
            value = value.substr(0, value.find('\0'));
            if (!value.empty())
                fields.recipients.emplace_back(value);
        } else if (!haveSubject && line.size() > 8 && sStartsWithNoCase(line, "SUBJECT:")) {
            fields.subject = sSkipSpace(line.substr(8));
            haveSubject = true;
        }
    }
    return fields;
}

bool QELProxySMTPHoldsMarkerLine(std::string_view headers)
{
    return sFindAtLineStart(headers, kQELProxySMTPMarkerPrefix, 0) != std::string_view::npos;
}
