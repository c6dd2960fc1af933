#include "imap/fetch/bs_token.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "imap/frame/exception.h"

namespace QELProxy {

namespace {

[[noreturn]] void Malformed()
{
    QEL_THROW("BSToken::Deserialize", kBSMalformed);
}

std::shared_ptr<BSToken> ReadQuoted(const unsigned char* text, size_t length, size_t* position)
{
    const size_t start = *position;
    size_t i = start + 1;
    for (;;) {
        if (i >= length)
            Malformed();
        const unsigned char c = text[i];
        if (c == '"')
            break;
        if (c == '\\') {
            if (i + 1 >= length || (text[i + 1] != '"' && text[i + 1] != '\\'))
                Malformed();
            ++i;
        }
        ++i;
    }
    *position = i + 1;
    return std::make_shared<BSValue>(text + start, i + 1 - start, false);
}

std::shared_ptr<BSToken> ReadAtom(const unsigned char* text, size_t length, size_t* position)
{
    const size_t start = *position;
    size_t i = start + 1;
    while (i < length && text[i] != ' ' && text[i] != '(' && text[i] != ')')
        ++i;
    *position = i;
    return std::make_shared<BSValue>(text + start, i - start, false);
}

// One "(" ... ")" with single blanks between items and none next to the
// parentheses.
std::shared_ptr<BSList> ReadList(const unsigned char* text, size_t length, size_t* position,
                                 size_t depthLimit)
{
    auto list = std::make_shared<BSList>();
    ++*position;
    bool expectItem = true;
    for (;;) {
        if (*position >= length)
            Malformed();
        const unsigned char c = text[*position];
        if (c == ')') {
            if (expectItem)
                Malformed();
            ++*position;
            return list;
        }
        if (expectItem) {
            if (c == ' ')
                Malformed();
            list->children.push_back(BSToken::Deserialize(text, length, position, depthLimit - 1));
            expectItem = false;
        } else {
            if (c != ' ')
                Malformed();
            ++*position;
            expectItem = true;
        }
    }
}

} // namespace

std::shared_ptr<BSToken> BSToken::Deserialize(const unsigned char* text, size_t length,
                                              size_t* position, size_t depthLimit)
{
    if (depthLimit == 0 || text == nullptr || *position >= length)
        Malformed();
    const unsigned char c = text[*position];
    if (c == ')' || c == ' ')
        Malformed();
    if (c == '"')
        return ReadQuoted(text, length, position);
    if (c != '(')
        return ReadAtom(text, length, position);

    // Adjacent lists (the parts of a multipart) form a chain, read in a loop.
    std::shared_ptr<BSList> first;
    BSList* last = nullptr;
    while (*position < length && text[*position] == '(') {
        auto list = ReadList(text, length, position, depthLimit);
        if (last == nullptr)
            first = list;
        else
            last->next = list;
        last = list.get();
    }
    return first;
}

void BSToken::WriteBytes(const unsigned char* data, size_t n, unsigned char** buffer,
                         size_t* length, size_t* capacity)
{
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (n > kMax - *length)
        QEL_THROW("BSToken::WriteBytes", -11999);
    if (*length + n > *capacity) {
        if (*capacity > (kMax - 512 - n) / 2)
            QEL_THROW("BSToken::WriteBytes", -11999);
        const size_t grown = n + 2 * *capacity + 512;
        auto* bigger = static_cast<unsigned char*>(std::realloc(*buffer, grown));
        if (bigger == nullptr)
            QEL_THROW("BSToken::WriteBytes", -11999);
        *buffer = bigger;
        *capacity = grown;
    }
    if (n != 0)
        std::memcpy(*buffer + *length, data, n);
    *length += n;
}

BSValue::BSValue(const unsigned char* bytes, size_t length, bool owns) noexcept
    : BSToken(kValue), bytes_(bytes), length_(length), owns_(owns)
{
}

BSValue::~BSValue()
{
    if (owns_)
        std::free(const_cast<unsigned char*>(bytes_));
}

void BSValue::SetValue(unsigned char* bytes, size_t length, bool owns) noexcept
{
    if (owns_ && bytes != bytes_)
        std::free(const_cast<unsigned char*>(bytes_));
    bytes_ = bytes;
    length_ = length;
    owns_ = owns;
}

bool BSValue::IsNIL() const noexcept
{
    auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    return length_ == 3 && up(bytes_[0]) == 'N' && up(bytes_[1]) == 'I' && up(bytes_[2]) == 'L';
}

bool BSValue::IsQuoted() const noexcept
{
    return length_ >= 2 && bytes_[0] == '"' && bytes_[length_ - 1] == '"';
}

std::string BSValue::GetValue() const
{
    return std::string(reinterpret_cast<const char*>(bytes_), length_);
}

std::string BSValue::DequoteValue() const
{
    if (IsQuoted())
        return std::string(reinterpret_cast<const char*>(bytes_) + 1, length_ - 2);
    return GetValue();
}

void BSValue::Serialize(unsigned char** buffer, size_t* length, size_t* capacity) const
{
    WriteBytes(bytes_, length_, buffer, length, capacity);
}

BSList::~BSList()
{
    // Unlink each following list before it dies, so that no destructor
    // reaches the one after it.
    std::shared_ptr<BSList> rest = std::move(next);
    while (rest != nullptr && rest.use_count() == 1) {
        std::shared_ptr<BSList> after = std::move(rest->next);
        rest = std::move(after);
    }
}

void BSList::Serialize(unsigned char** buffer, size_t* length, size_t* capacity) const
{
    static const unsigned char kOpen = '(', kClose = ')', kBlank = ' ';
    for (const BSList* list = this; list != nullptr; list = list->next.get()) {
        WriteBytes(&kOpen, 1, buffer, length, capacity);
        for (size_t i = 0; i < list->children.size(); ++i) {
            if (i != 0)
                WriteBytes(&kBlank, 1, buffer, length, capacity);
            list->children[i]->Serialize(buffer, length, capacity);
        }
        WriteBytes(&kClose, 1, buffer, length, capacity);
    }
}

} // namespace QELProxy
