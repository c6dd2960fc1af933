#include "mail/mail_options.h"

i32 gQELMailDeleteMalformedHeaders = 1;
i32 gQELMailPreservePartNames = 0;
