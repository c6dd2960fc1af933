// Texts of result codes for qelhost's messages.
#include "qelhost/sdk_handles.h"

namespace qelhost {

std::string DescribeCode(QELError code)
{
    char text[128] = {};
    QELGetErrorString(code, sizeof text, text);
    std::string described = std::to_string(code);
    if (text[0] != '\0')
        described += std::string(" (") + text + ")";
    return described;
}

} // namespace qelhost
