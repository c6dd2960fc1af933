// A strict reader of the IMAP data the wire-text builders write: NIL,
// numbers, atoms, quoted strings (only \" and \\ escaped, no CR, LF, NUL
// or 8-bit byte inside), literals ("{n}" CRLF and exactly n bytes) and
// parenthesised lists whose items are separated by one blank, or by
// nothing between a closing and an opening parenthesis (the children of a
// multipart). A test helper: the tests and the fuzz target read every text
// back with it; the classic proxy's FETCH tests may reuse it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelimap {

struct Item {
    enum class Kind { Nil, Number, Atom, String, List };
    Kind kind = Kind::Nil;
    std::string text;         // the value: unescaped string, literal bytes, atom, digits
    bool literal = false;     // a string sent as a literal
    std::vector<Item> items;  // of a list

    bool IsNil() const { return kind == Kind::Nil; }
    bool IsString(std::string_view value) const { return kind == Kind::String && text == value; }
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    bool Take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    bool ReadItem(Item& item, int depth = 0)
    {
        if (at_ >= text_.size() || depth > 200)
            return false;
        const char c = text_[at_];
        if (c == '(')
            return ReadList(item, depth);
        if (c == '"')
            return ReadQuoted(item);
        if (c == '{')
            return ReadLiteral(item);
        return ReadAtom(item);
    }

private:
    static bool IsAtomChar(unsigned char c)
    {
        if (c < 0x21 || c > 0x7E)
            return false;
        return std::string_view("(){%*\"\\]").find(static_cast<char>(c)) == std::string_view::npos;
    }

    bool ReadList(Item& item, int depth)
    {
        ++at_;
        item = Item{};
        item.kind = Item::Kind::List;
        for (;;) {
            Item element;
            if (!ReadItem(element, depth + 1))
                return false;
            const bool wasList = element.kind == Item::Kind::List;
            item.items.push_back(std::move(element));
            if (Take(')'))
                return true;
            if (Take(' '))
                continue;
            if (wasList && at_ < text_.size() && text_[at_] == '(')
                continue;
            return false;
        }
    }

    bool ReadQuoted(Item& item)
    {
        ++at_;
        item = Item{};
        item.kind = Item::Kind::String;
        while (at_ < text_.size()) {
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                return true;
            if (c == '\r' || c == '\n' || c == 0 || c >= 0x80)
                return false;
            if (c == '\\') {
                if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\\'))
                    return false;
                item.text += text_[at_++];
                continue;
            }
            item.text += static_cast<char>(c);
        }
        return false;
    }

    bool ReadLiteral(Item& item)
    {
        ++at_;
        uint64_t count = 0;
        const size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && count <= UINT32_MAX)
            count = count * 10 + static_cast<uint64_t>(text_[at_++] - '0');
        if (at_ == digits || count > UINT32_MAX || !Take('}') || !Take('\r') || !Take('\n'))
            return false;
        if (text_.size() - at_ < count)
            return false;
        item = Item{};
        item.kind = Item::Kind::String;
        item.literal = true;
        item.text.assign(text_.substr(at_, static_cast<size_t>(count)));
        at_ += static_cast<size_t>(count);
        return true;
    }

    bool ReadAtom(Item& item)
    {
        const size_t start = at_;
        while (at_ < text_.size() && IsAtomChar(static_cast<unsigned char>(text_[at_])))
            ++at_;
        if (at_ == start)
            return false;
        item = Item{};
        item.text.assign(text_.substr(start, at_ - start));
        if (item.text == "NIL")
            item.kind = Item::Kind::Nil;
        else if (item.text.find_first_not_of("0123456789") == std::string::npos)
            item.kind = Item::Kind::Number;
        else
            item.kind = Item::Kind::Atom;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// Exactly one item and nothing after it.
inline std::optional<Item> ParseItem(std::string_view text)
{
    Reader reader(text);
    Item item;
    if (!reader.ReadItem(item) || !reader.AtEnd())
        return std::nullopt;
    return item;
}

// A section value: a blank, then NIL or a literal, and nothing after.
inline std::optional<Item> ParseSectionValue(std::string_view text)
{
    Reader reader(text);
    Item item;
    if (!reader.Take(' ') || !reader.ReadItem(item) || !reader.AtEnd())
        return std::nullopt;
    if (!item.IsNil() && !item.literal)
        return std::nullopt;
    return item;
}

// A blank-led value such as a parameter list or field value (" NIL", " (...)").
inline std::optional<Item> ParseBlankItem(std::string_view text)
{
    if (text.empty() || text[0] != ' ')
        return std::nullopt;
    return ParseItem(text.substr(1));
}

} // namespace qelimap
