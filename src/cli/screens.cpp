// The texts of the usage screen and the license notice, written as they stand.
#include "cli/screens.h"

#include <cstdio>

namespace {

// Each screen is a list of texts written one after another; none holds a conversion.
constexpr const char* kUsageTexts[] = {
    ("\nCopyright (C) 2026 The rewhen authors. Type \"rewhen license\" for the software\n"
     "license.\n\n"),
    "\"rewhen\" file date change utility version 1.0 (01-20-96). Usage:\n\n",
    "rewhen <file> <datefield> <date>\n",
    "rewhen license\n\n",
    "<file> is the name of the file on which rewhen is to operate. Wildcard\n",
    "characters \"?\" and \"*\" are supported.\n\n",
    "<datefield> is the date/time field rewhen will change. The options are:\n\n",
    "\tcdate - file creation date\n",
    "\tadate - last access date\n",
    "\twdate - last write date\n\n",
    "<date> are the date and time rewhen will change the specified field to:\n\n",
    "\tcurrent           - the current date and time\n",
    "\tcdate             - the date/time from the file creation date field\n",
    "\tadate             - the date/time from the last access date field\n",
    "\twdate             - the date/time from the last write date field\n",
    "\tmm-dd-yy          - a specified date.\n",
    "\tmm-dd-yy hh:mm:ss - a specified date and time in 24 hour format.\n\n",
};

// An empty first line, then six blocks of 1, 2, 2, 3, 3 and 1 lines, each block closed by an
// empty line.
constexpr const char* kLicenseTexts[] = {
    "\n",
    "Copyright (C) 2026 The rewhen authors.\n\n",
    "Permission is granted, free of charge, to anyone who obtains a copy of\n",
    "this software to use, copy, change and pass it on, without restriction.\n\n",
    "This copyright notice and this permission notice shall be included in\n",
    "all copies or substantial portions of the software.\n\n",
    "The software is provided \"as is\", without warranty of any kind. In no\n",
    "event shall the authors be liable for any claim, damages or other\n",
    "liability arising from the software or its use.\n\n",
    "The rewhen project\n",
    "Source: the rewhen project's repository\n",
    "Issues: the rewhen project's issue tracker\n\n",
    "rewhen@example.org\n\n",
};

static_assert(sizeof(kUsageTexts) / sizeof(kUsageTexts[0]) == 17);
static_assert(sizeof(kLicenseTexts) / sizeof(kLicenseTexts[0]) == 13);

template <typename Texts>
void PrintTexts(const Texts& texts) {
    for (const char* text : texts) {
        std::fputs(text, stdout);
    }
}

}  // namespace

void PrintUsageScreen() {
    PrintTexts(kUsageTexts);
}

void PrintLicenseNotice() {
    PrintTexts(kLicenseTexts);
}
