// Names of the policy file's services, TLS modes, actions and formats, as messages show them.
#include "qelhost/host_config.h"

namespace qelhost {

const char* ServiceName(Service service)
{
    switch (service) {
    case Service::SMTP: return "SMTP";
    case Service::POP3: return "POP3";
    case Service::IMAP: return "IMAP4";
    case Service::OSCAR: return "OSCAR";
    case Service::Debug: return "Debug";
    }
    return "?";
}

const char* TlsModeName(TlsMode mode)
{
    switch (mode) {
    case TlsMode::Never: return "never";
    case TlsMode::Allow: return "allow";
    case TlsMode::Require: return "require";
    }
    return "?";
}

const char* RuleActionName(RuleAction action)
{
    switch (action) {
    case RuleAction::Encrypt: return "encrypt";
    case RuleAction::Sign: return "sign";
    case RuleAction::EncryptSign: return "encrypt+sign";
    case RuleAction::Block: return "block";
    default: return "plain";
    }
}

const char* RuleFormatName(RuleFormat format)
{
    switch (format) {
    case RuleFormat::SMIME: return "smime";
    case RuleFormat::Partitioned: return "partitioned";
    default: return "openpgp-mime";
    }
}

} // namespace qelhost
