// Forged annotation lines in what an HTML text shows, and the colours of
// the blocks around them; see spoof_scrub_html.h.
#include "mail/annotate/spoof_scrub_html.h"

#include "mail/annotate/rendered_html_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

using qelhtml::RenderedChar;
using qelhtml::TagAttribute;

namespace {

// Elements that start a new line where they open and close.
constexpr std::string_view kBlockTags[] = {
    "address", "article", "aside", "blockquote", "body", "caption", "center", "dd", "details",
    "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form",
    "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "html", "legend", "li", "listing",
    "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "tbody", "td",
    "tfoot", "th", "thead", "tr", "ul", "xmp", "plaintext",
};
constexpr std::string_view kVoidTags[] = {
    "area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta",
    "param", "source", "track", "wbr",
};
constexpr std::string_view kColourAttributes[] = {"color", "bgcolor", "background", "bordercolor", "text"};
constexpr std::string_view kColourProperties[] = {"color", "background", "border", "outline", "shadow"};

// Deeper elements count as content of the deepest one kept.
constexpr size_t kMaxOpenElements = 4096;

template <size_t N>
bool sListed(const std::string_view (&list)[N], std::string_view name)
{
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool sIsSpace(u8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

u8 sLower(u8 c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<u8>(c | 0x20) : c;
}

bool sCaseEqual(std::span<const u8> text, std::string_view word)
{
    if (text.size() != word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (sLower(text[i]) != static_cast<u8>(word[i]))
            return false;
    }
    return true;
}

bool sCaseContains(std::span<const u8> text, std::string_view word)
{
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (sCaseEqual(text.subspan(at, word.size()), word))
            return true;
    }
    return false;
}

bool sContains(std::span<const u8> text, std::string_view bytes)
{
    return std::search(text.begin(), text.end(), bytes.begin(), bytes.end()) != text.end();
}

u32 sUpper(u32 code)
{
    return code >= 'a' && code <= 'z' ? code - 0x20 : code;
}

struct Element {
    std::string name;
    u32 sitesBegin;     // its own colour sites, then its content's
    u32 ownSitesEnd;
    i32 nearestBlock;   // the deepest block element at or below it, or -1
    bool ownMarked;
    bool subtreeMarked;
};

struct Edit {
    u32 begin;
    u32 end;
    char byte;
};

class LookAlikeFinder final : public qelhtml::RenderedVisitor {
public:
    explicit LookAlikeFinder(std::span<const u8> html) : html_(html) {}

    void Char(const RenderedChar& c) override
    {
        if (c.code == qelhtml::kGapCode)
            return Gap();
        const u32 upper = sUpper(c.code);
        if (c.code == '*') {
            phase_ = kStar;
            star_ = c;
            lowWater_ = stack_.size();
        } else if (phase_ == kGap && upper == 'Q') {
            phase_ = kQ;
            q_ = c;
        } else if (phase_ == kQ && upper == 'E') {
            phase_ = kE;
            e_ = c;
        } else if (phase_ == kE && upper == 'L') {
            Matched(c);
        } else {
            phase_ = kIdle;
        }
    }

    void StartTag(std::string_view name, std::span<const TagAttribute> attributes) override
    {
        if (sListed(kBlockTags, name) || name == "br" || name == "hr")
            Gap();
        const u32 begin = static_cast<u32>(sites_.size());
        for (const TagAttribute& attribute : attributes)
            AddSites(attribute);
        if (sListed(kVoidTags, name) || stack_.size() >= kMaxOpenElements)
            return;
        const bool block = sListed(kBlockTags, name);
        const i32 below = stack_.empty() ? -1 : stack_.back().nearestBlock;
        const i32 self = static_cast<i32>(stack_.size());
        stack_.push_back({std::string(name), begin, static_cast<u32>(sites_.size()), block ? self : below, false,
                          false});
        ++open_[stack_.back().name];
    }

    void EndTag(std::string_view name) override
    {
        if (sListed(kBlockTags, name) || name == "br")
            Gap();
        const auto found = open_.find(std::string(name));
        if (found == open_.end() || found->second == 0)
            return;
        while (!stack_.empty()) {
            const bool last = stack_.back().name == name;
            Pop();
            if (last)
                break;
        }
    }

    u32 Finish(std::string& out)
    {
        while (!stack_.empty())
            Pop();
        if (count_ == 0)
            return 0;
        std::vector<Edit> edits;
        edits.reserve(edits_.size() + sites_.size());
        MergeSites(edits);
        out.clear();
        out.reserve(html_.size());
        u32 at = 0;
        for (const Edit& edit : edits) {
            out.append(reinterpret_cast<const char*>(html_.data()) + at, edit.begin - at);
            out.push_back(edit.byte);
            at = edit.end;
        }
        out.append(reinterpret_cast<const char*>(html_.data()) + at, html_.size() - at);
        return count_;
    }

private:
    enum Phase { kIdle, kStar, kGap, kQ, kE };

    void Gap() { phase_ = phase_ == kStar || phase_ == kGap ? kGap : kIdle; }

    void Matched(const RenderedChar& l)
    {
        edits_.push_back({star_.begin, star_.end, '>'});
        edits_.push_back({q_.begin, q_.end, 'O'});
        edits_.push_back({e_.begin, e_.end, 'l'});
        edits_.push_back({l.begin, l.end, 'd'});
        ++count_;
        phase_ = kIdle;
        MarkScope();
    }

    // The elements open since the '*' hold the whole line: the innermost
    // block among them gets its content marked, the elements around it
    // their own colours. Marked elements stay a prefix of the stack, so each
    // is marked once.
    void MarkScope()
    {
        const size_t common = std::min(lowWater_, stack_.size());
        const i32 block = common == 0 ? -1 : stack_[common - 1].nearestBlock;
        if (block < 0) {
            allMarked_ = true;
            return;
        }
        stack_[block].subtreeMarked = true;
        for (i32 i = block - 1; i >= 0 && !stack_[i].ownMarked; --i)
            stack_[i].ownMarked = true;
    }

    void Pop()
    {
        const Element& element = stack_.back();
        if (element.subtreeMarked)
            marked_.push_back({element.sitesBegin, static_cast<u32>(sites_.size())});
        else if (element.ownMarked)
            marked_.push_back({element.sitesBegin, element.ownSitesEnd});
        --open_[element.name];
        stack_.pop_back();
        lowWater_ = std::min(lowWater_, stack_.size());
    }

    std::span<const u8> Bytes(u32 begin, u32 end) const { return html_.subspan(begin, end - begin); }

    void AddSites(const TagAttribute& attribute)
    {
        const std::span<const u8> name = Bytes(attribute.nameBegin, attribute.nameEnd);
        for (std::string_view colour : kColourAttributes) {
            if (sCaseEqual(name, colour)) {
                sites_.push_back(attribute.nameBegin);
                return;
            }
        }
        if (sCaseEqual(name, "style"))
            AddStyleSites(attribute);
    }

    // Every declaration's name is right after a ';' (or at the start): one
    // split at every ';' sees them all, whatever strings or brackets hold.
    void AddStyleSites(const TagAttribute& attribute)
    {
        const std::span<const u8> value = Bytes(attribute.valueBegin, attribute.valueEnd);
        if (sContains(value, "&") || sContains(value, "\\") || sContains(value, "/*")) {
            sites_.push_back(attribute.nameBegin);
            return;
        }
        for (u32 at = attribute.valueBegin; at < attribute.valueEnd;) {
            const u32 end = Find(at, attribute.valueEnd, ';');
            const u32 colon = Find(at, end, ':');
            u32 first = at, last = colon;
            while (first < last && sIsSpace(html_[first]))
                ++first;
            while (last > first && sIsSpace(html_[last - 1]))
                --last;
            if (colon < end && first < last && sSetsColour(Bytes(first, last)))
                sites_.push_back(first);
            at = end + 1;
        }
    }

    static bool sSetsColour(std::span<const u8> property)
    {
        for (std::string_view word : kColourProperties) {
            if (sCaseContains(property, word))
                return true;
        }
        return false;
    }

    u32 Find(u32 from, u32 end, u8 byte) const
    {
        const void* found = from < end ? std::memchr(html_.data() + from, byte, end - from) : nullptr;
        return found ? static_cast<u32>(static_cast<const u8*>(found) - html_.data()) : end;
    }

    // The line edits and the marked colour sites, in the order of the
    // source (they never overlap: one lies in text, the other in tags).
    void MergeSites(std::vector<Edit>& edits) const
    {
        std::vector<i32> depth(sites_.size() + 1, 0);
        for (const auto& [begin, end] : marked_) {
            ++depth[begin];
            --depth[end];
        }
        std::vector<Edit> sites;
        i32 open = 0;
        for (size_t i = 0; i < sites_.size(); ++i) {
            open += depth[i];
            if (open > 0 || allMarked_)
                sites.push_back({sites_[i], sites_[i] + 1, 'x'});
        }
        std::merge(edits_.begin(), edits_.end(), sites.begin(), sites.end(), std::back_inserter(edits),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    }

    std::span<const u8> html_;
    std::vector<Element> stack_;
    std::unordered_map<std::string, u32> open_;
    std::vector<u32> sites_;
    std::vector<std::pair<u32, u32>> marked_;
    std::vector<Edit> edits_;
    bool allMarked_ = false;
    Phase phase_ = kIdle;
    RenderedChar star_{}, q_{}, e_{};
    size_t lowWater_ = 0;
    u32 count_ = 0;
};

} // namespace

u32 QELMailDefuseRenderedLookAlikes(std::span<const u8> html, std::string& out)
{
    LookAlikeFinder finder(html);
    qelhtml::ScanRenderedHTML(html, finder);
    return finder.Finish(out);
}
