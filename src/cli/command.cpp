// The command's entry: the dispatch by the number of arguments, the <datefield> step, and the
// status of a run whose output could not be written.
#include "cli/command.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/screens.h"
#include "platform/process.h"
#include "stamp/date_argument.h"
#include "stamp/keyword.h"
#include "walk/change_request.h"
#include "walk/exit_status.h"
#include "walk/walk.h"

namespace {

std::optional<StampField> ParseDateField(std::string_view text) {
    if (MatchesKeyword(text, "cdate")) {
        return StampField::Creation;
    }
    if (MatchesKeyword(text, "adate")) {
        return StampField::LastAccess;
    }
    if (MatchesKeyword(text, "wdate")) {
        return StampField::LastWrite;
    }
    return std::nullopt;
}

ExitStatus RunChange(const char* const* userArgs, int userCount) {
    const std::optional<StampField> field = ParseDateField(userArgs[1]);
    if (!field.has_value()) {
        std::printf("Invalid parameter <datefield>=%s\n", userArgs[1]);
        std::printf("Enter \"rewhen\" with no parameters to see the help screen.\n");
        return kExitBadDateField;
    }
    std::optional<std::string_view> time;
    if (userCount >= 4) {
        time = userArgs[3];
    }
    const ResolvedDate resolved = ResolveDateArgument(userArgs[2], time);
    ChangeRequest request{userArgs[0], *field, resolved.source, resolved.stamp};
    return ChangeMatchingFiles(request);
}

ExitStatus Dispatch(int argc, const char* const* argv) {
    const int userCount = argc > 0 ? argc - 1 : 0;
    const char* const* userArgs = argv + (argc > 0 ? 1 : 0);
    if (userCount >= 3) {
        return RunChange(userArgs, userCount);
    }
    if (userCount == 1 && MatchesKeyword(userArgs[0], "license")) {
        PrintLicenseNotice();
        return kExitSuccess;
    }
    PrintUsageScreen();
    return kExitUsage;
}

// A run that would succeed fails when its output was not all written; a run that failed
// already keeps the status of its failure, which says more.
ExitStatus Finish(ExitStatus status) {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    return (!written && status == kExitSuccess) ? kExitOutputFailed : status;
}

}  // namespace

int RewhenMain(int argc, const char* const* argv) {
    PrepareProcess();
    return Finish(Dispatch(argc, argv));
}
