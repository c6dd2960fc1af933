// The passthrough path: the messages the proxy need not change, fetched
// from the server as the client asked them, the UID always added so that
// the response handling can tell this command's answers.
#include "imap/fetch/fetch_command.h"
#include "imap/fetch/fetch_paths.h"
#include "imap/fetch/fetch_search.h"
#include "imap/frame/exception.h"
#include "mailproxy/imapwire/imap_string_writer.h"

namespace QELProxy {

namespace {

using Section = QELProxyNewIMAP4FetchBodySectionInfo;

void sAppendNames(std::string& out, const std::vector<std::string>& names)
{
    out += " (";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            out += ' ';
        // Atom or quoted string, as any name the proxy writes.
        QELIMAPWireAppendAString(out, names[i]);
    }
    out += ')';
}

void sAppendSection(std::string& out, const Section& section)
{
    out += section.isPeek ? " BODY.PEEK[" : " BODY[";
    out += section.sectionPart;
    if (!section.sectionPart.empty() && section.sectionType != Section::kNone)
        out += '.';
    switch (section.sectionType) {
    case Section::kHeader:
        out += "HEADER";
        break;
    case Section::kHeaderFields:
        out += "HEADER.FIELDS";
        sAppendNames(out, section.HeaderList);
        break;
    case Section::kHeaderFieldsNot:
        out += "HEADER.FIELDS.NOT";
        sAppendNames(out, section.HeaderList);
        break;
    case Section::kText:
        out += "TEXT";
        break;
    case Section::kMIME:
        out += "MIME";
        break;
    default:
        break;
    }
    out += ']';
    if (section.partialSize != 0)
        out += '<' + std::to_string(section.partialOffset) + '.' +
               std::to_string(section.partialSize) + '>';
}

} // namespace

std::string IMAPFetchCommand::FetchPassthroughs(IMAPProxy& proxy, const SetPtr& set,
                                                EResponseType& kind)
{
    kind = kIMAPResponse_OK;
    std::string text = "OK Completed\r\n";
    const QELProxyNewIMAP4FetchCommandInfo& asked = *info;
    std::string command = "FETCH " + set->AsString() + " (UID";
    const std::pair<bool, const char*> items[] = {
        {asked.flags, " FLAGS"},
        {asked.internalDate, " INTERNALDATE"},
        {asked.rfc822Size, " RFC822.SIZE"},
        {asked.envelope, " ENVELOPE"},
        {asked.body, " BODY"},
        {asked.bodystructure, " BODYSTRUCTURE"},
        {asked.rfc822Header, " RFC822.HEADER"},
        {asked.rfc822Text, " RFC822.TEXT"},
        {asked.rfc822, " RFC822"},
    };
    for (const auto& [wanted, name] : items)
        if (wanted)
            command += name;
    for (const Section& section : asked.sections)
        sAppendSection(command, section);
    command += ")\r\n";
    {
        CurrentFetchSet current(proxy, set, false);
        QEL_THROW_IF_ERROR("FetchPassthroughs",
                           SendProxyCommand(proxy, command, kind, &text, IMAPProxy::kConsumeBuffer));
    }
    if (!set->Empty() && kind == kIMAPResponse_OK)
        LogUnanswered(proxy, *set, "passthrough");
    return text;
}

} // namespace QELProxy
