// The hook's command line as words.
#include "command_words.h"

// One pass over the text collects a word in strWord and stores it at the next blank or at the end.
// Quotes and backslashes only decide which characters join the word; they do not end it. On
// failure vecWords keeps the words split before the fault.
bool SplitCommand(const std::string& strCommand, std::vector<std::string>& vecWords, std::string& strError)
{
    vecWords.clear();
    std::string strWord;
    bool bInWord = false;
    for (std::size_t i = 0; i < strCommand.size(); ++i) {
        const char c = strCommand[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (bInWord) {
                vecWords.push_back(strWord);
                strWord.clear();
                bInWord = false;
            }
            continue;
        }
        // Set before the quotes are looked at, so that '' gives an empty word. Since quotes do not
        // end a word, a"b c"d is the single word ab cd.
        bInWord = true;
        if (c == '\'' || c == '"') {
            const std::size_t nOpen = i;
            for (++i; i < strCommand.size() && strCommand[i] != c; ++i) {
                if (c == '"' && strCommand[i] == '\\' && i + 1 < strCommand.size() &&
                    (strCommand[i + 1] == '"' || strCommand[i + 1] == '\\')) {
                    // Steps over the backslash, so that an escaped quote is not taken for the
                    // closing one.
                    ++i;
                }
                strWord += strCommand[i];
            }
            if (i == strCommand.size()) {
                strError = std::string("the quote ") + c + " at character " + std::to_string(nOpen + 1) + " is not closed";
                return false;
            }
        } else if (c == '\\') {
            if (++i == strCommand.size()) {
                strError = "a backslash ends the command: it has no character to keep";
                return false;
            }
            strWord += strCommand[i];
        } else {
            strWord += c;
        }
    }
    if (bInWord) {
        vecWords.push_back(strWord);
    }
    return true;
}
