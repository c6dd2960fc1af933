// The HTML tokenizer and the body locator; see html_tokenizer.h.
#include "mail/html/html_tokenizer.h"

#include "core/text/buffer_compare.h"

#include <cstring>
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
        if (buffcasecmp(name.data(), static_cast<u32>(name.size()), "head", 4) == 0)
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
    if (html == nullptr)
        length = 0;
    u32 start = 0;
    if (const char* open = buffcasebuff(html, length, "<body", 5)) {
        const u32 at = static_cast<u32>(open - html);
        if (const void* close = std::memchr(open, '>', length - at))
            start = static_cast<u32>(static_cast<const char*>(close) - html) + 1;
    }
    u32 end = length;
    if (const char* last = buffrcasebuff(html + start, length - start, "</body", 6))
        end = static_cast<u32>(last - html);
    if (body)
        *body = html ? html + start : nullptr;
    if (bodyLength)
        *bodyLength = end - start;
}
