// The two screens of the command, written to standard output.
#pragma once

void PrintUsageScreen();
void PrintLicenseNotice();
