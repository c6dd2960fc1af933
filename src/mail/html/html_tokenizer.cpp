// The HTML tokenizer and the body locator; see html_tokenizer.h.
#include "mail/html/html_tokenizer.h"

#include <string_view>

namespace {

enum class State { kOutside, kTag, kComment };

bool sIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool sIsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!';
}

char sLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool sCaseEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (sLower(a[i]) != sLower(b[i]))
            return false;
    }
    return true;
}

// The first occurrence of `needle` (lower case) at or after `from`,
// ignoring case; npos when none.
size_t sCaseFind(std::string_view text, std::string_view needle, size_t from)
{
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (sLower(text[i]) == needle[0] && sCaseEqual(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

class Parser {
public:
    Parser(const char* html, u32 length, QELMailHTMLTextProc text, QELMailHTMLTagProc tag, void* data)
        : fText(text), fTag(tag)
    {
        fContext = {html, length, 0, 0, data, 0};
    }

    QELError Run()
    {
        const u32 length = fContext.length;
        for (u32 i = 0; i < length && !fDone; ++i) {
            fContext.position = i;
            switch (fState) {
            case State::kOutside: Outside(i); break;
            case State::kTag: InTag(i); break;
            case State::kComment: InComment(i); break;
            }
        }
        return fResult;
    }

private:
    void Outside(u32 i)
    {
        const char c = fContext.html[i];
        const bool last = i + 1 == fContext.length;
        if (c != '<' && !last) {
            Count(i);
            return;
        }
        if (c != '<')
            Count(i);
        DeliverText();
        if (fDone || c != '<')
            return;
        const std::string_view rest(fContext.html + i, fContext.length - i);
        if (rest.size() >= 4 && rest.substr(1, 3) == "!--") {
            fState = State::kComment;
            fCommentStart = i;
        } else {
            fState = State::kTag;
            fTagStart = i + 1;
            fInQuote = false;
        }
    }

    // Text inside the head is dropped; the run is contiguous otherwise.
    void Count(u32 i)
    {
        if (fContext.inHead)
            return;
        if (fRunLength == 0)
            fRunStart = i;
        ++fRunLength;
    }

    void DeliverText()
    {
        if (fRunLength == 0)
            return;
        const u32 start = fRunStart, length = fRunLength;
        fRunLength = 0;
        if (fText)
            After(fText(&fContext, fContext.html + start, length));
    }

    void InTag(u32 i)
    {
        const char c = fContext.html[i];
        if (c == '"')
            fInQuote = !fInQuote;
        if (c != '>' || fInQuote)
            return;
        fState = State::kOutside;
        EndTag(std::string_view(fContext.html + fTagStart, i - fTagStart));
    }

    void EndTag(std::string_view tag)
    {
        size_t at = 0;
        while (at < tag.size() && sIsSpace(tag[at]))
            ++at;
        u8 endTag = 0;
        if (at < tag.size() && tag[at] == '/') {
            endTag = 1;
            ++at;
            while (at < tag.size() && sIsSpace(tag[at]))
                ++at;
        }
        if (at == tag.size())
            return;
        size_t end = at;
        while (end < tag.size() && sIsNameChar(tag[end]))
            ++end;
        const std::string_view name = tag.substr(at, end - at);
        if (sCaseEqual(name, "head"))
            fContext.inHead = endTag ? 0 : 1;
        if (fTag)
            After(fTag(&fContext, tag.data(), static_cast<u32>(tag.size()), name.data(),
                       static_cast<u32>(name.size()), endTag));
    }

    // Only bytes from the comment's '<' on are looked at.
    void InComment(u32 i)
    {
        if (i >= fCommentStart + 2 && fContext.html[i] == '>' && fContext.html[i - 1] == '-' &&
            fContext.html[i - 2] == '-')
            fState = State::kOutside;
    }

    void After(QELError result)
    {
        if (result != 0) {
            fResult = result;
            fDone = true;
        } else if (fContext.stop) {
            fDone = true;
        }
    }

    QELMailHTMLParserProcContext fContext;
    QELMailHTMLTextProc fText;
    QELMailHTMLTagProc fTag;
    State fState = State::kOutside;
    u32 fRunStart = 0, fRunLength = 0;
    u32 fTagStart = 0, fCommentStart = 0;
    bool fInQuote = false;
    bool fDone = false;
    QELError fResult = 0;
};

} // namespace

QELError QELMailParseHTML(const char* html, u32 length, QELMailHTMLTextProc textProc,
                          QELMailHTMLTagProc tagProc, void* data)
{
    if (html == nullptr || length == 0)
        return 0;
    return Parser(html, length, textProc, tagProc, data).Run();
}

void QELMailFindHTMLBody(const char* html, u32 length, const char** body, u32* bodyLength)
{
    const std::string_view text(html ? html : "", html ? length : 0);
    size_t start = 0;
    const size_t open = sCaseFind(text, "<body", 0);
    if (open != std::string_view::npos) {
        const size_t close = text.find('>', open);
        if (close != std::string_view::npos)
            start = close + 1;
    }
    size_t end = text.size();
    // The last "</body": search backwards so that the work stays linear.
    for (size_t i = text.size(); i >= start + 6 && i >= 6; --i) {
        if (sCaseEqual(text.substr(i - 6, 6), "</body")) {
            end = i - 6;
            break;
        }
    }
    if (body)
        *body = html ? html + start : nullptr;
    if (bodyLength)
        *bodyLength = static_cast<u32>(end - start);
}
