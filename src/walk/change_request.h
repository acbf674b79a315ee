// What the front end hands to the file walk: one change, applied to every matching file.
#pragma once

#include "stamp/date_argument.h"

struct ChangeRequest {
    const char* pattern;  // <file> as typed, wildcards included
    StampField field;
    StampSource source;
    NewStamp stamp;  // refilled per file for the copy sources
};
