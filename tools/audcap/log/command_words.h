// The hook's command line as words: the program and its arguments, for running without a shell.
#pragma once

#include <string>
#include <vector>

// A command line split at blanks into a program and its arguments, as a shell splits words but
// with nothing expanded (no shell runs): '...' keeps everything in it, "..." everything but a
// backslash before " or \, which stands for that character, and a backslash elsewhere keeps
// the character after it. False, with the reason in strError, for a quote left open or a
// backslash at the end.
bool SplitCommand(const std::string& strCommand, std::vector<std::string>& vecWords, std::string& strError);
