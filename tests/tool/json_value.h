// A strict little JSON reader for the tool's tests: the whole text must be one valid value.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Parses JSON by recursive descent into a tree in which each node is itself a CJsonValue. Parse
// starts at position 0 and ParseValue picks the branch from the first character, calling itself
// for array items and object members. The helpers share one position by reference and move it past
// what they accept, so each step begins where the last one ended. m_eKind tells which of the other
// fields carries the value; the rest keep their defaults. A false result travels straight up and
// ends the whole parse.
class CJsonValue {
public:
    enum class EKind { Null, Bool, Number, String, Array, Object };

    EKind m_eKind = EKind::Null;
    bool m_bValue = false;
    double m_dblNumber = 0;
    std::string m_strValue;
    // std::vector accepts an element type that is still incomplete, which is what lets a value
    // contain values.
    std::vector<CJsonValue> m_vecItems;
    // Kept in the order of the text, with repeated keys all stored; Find then returns the first of
    // them.
    std::vector<std::pair<std::string, CJsonValue>> m_vecMembers;

    // The member of an object, or null.
    const CJsonValue* Find(const std::string& strKey) const
    {
        // A value that is not an object has no members, so the search falls through to null.
        for (const auto& member : m_vecMembers) {
            if (member.first == strKey) {
                return &member.second;
            }
        }
        return nullptr;
    }

    // True when strText is exactly one JSON value (blanks around it allowed).
    static bool Parse(const std::string& strText, CJsonValue& value)
    {
        std::size_t nPos = 0;
        // Blanks after the value are skipped before the end test, so "1 " passes and "1 2" fails.
        // Pass a fresh value: parsing appends to its string and lists, and a failed parse can
        // leave them partly filled.
        return ParseValue(strText, nPos, value) && (SkipBlanks(strText, nPos), nPos == strText.size());
    }

private:
    static void SkipBlanks(const std::string& s, std::size_t& n)
    {
        // The cast matters because isspace is undefined for negative values, which a plain char
        // above 0x7f can have.
        while (n < s.size() && std::isspace(static_cast<unsigned char>(s[n]))) {
            ++n;
        }
    }

    static bool Literal(const std::string& s, std::size_t& n, const char* pszWord)
    {
        const std::string strWord = pszWord;
        // A tail shorter than the word compares unequal, so no length check is needed. On a
        // mismatch n stays put and the caller can try the next word at the same place.
        if (s.compare(n, strWord.size(), strWord) != 0) {
            return false;
        }
        n += strWord.size();
        return true;
    }

    static bool ParseString(const std::string& s, std::size_t& n, std::string& strOut)
    {
        if (n >= s.size() || s[n] != '"') {
            return false;
        }
        // Starts past the opening quote; on success n ends up just after the closing one.
        for (++n; n < s.size(); ++n) {
            const char ch = s[n];
            if (ch == '"') {
                ++n;
                return true;
            }
            // Raw control characters must be escaped in JSON. The cast keeps UTF-8 bytes, negative
            // where char is signed, from being refused here.
            if (static_cast<unsigned char>(ch) < 0x20) {
                return false;
            }
            if (ch == '\\') {
                if (++n >= s.size()) {
                    return false;
                }
                switch (s[n]) {
                case '"': strOut += '"'; break;
                case '\\': strOut += '\\'; break;
                case '/': strOut += '/'; break;
                case 'n': strOut += '\n'; break;
                case 't': strOut += '\t'; break;
                case 'r': strOut += '\r'; break;
                case 'b': strOut += '\b'; break;
                case 'f': strOut += '\f'; break;
                case 'u':
                    if (n + 4 >= s.size()) {
                        return false;
                    }
                    strOut += static_cast<char>(std::strtol(s.substr(n + 1, 4).c_str(), nullptr, 16));
                    // Leaves n on the last of the four digits; the loop's own step then moves past
                    // it.
                    n += 4;
                    break;
                default: return false;
                }
                continue;
            }
            strOut += ch;
        }
        // The text ended before a closing quote.
        return false;
    }

    static bool ParseValue(const std::string& s, std::size_t& n, CJsonValue& value)
    {
        SkipBlanks(s, n);
        if (n >= s.size()) {
            return false;
        }
        const char ch = s[n];
        if (ch == '{') {
            value.m_eKind = EKind::Object;
            ++n;
            SkipBlanks(s, n);
            // The empty object is settled here because the loop insists on a key. For the same
            // reason a comma before the closing brace fails.
            if (n < s.size() && s[n] == '}') {
                return ++n, true;
            }
            for (;;) {
                std::string strKey;
                SkipBlanks(s, n);
                if (!ParseString(s, n, strKey)) {
                    return false;
                }
                SkipBlanks(s, n);
                if (n >= s.size() || s[n++] != ':') {
                    return false;
                }
                CJsonValue member;
                if (!ParseValue(s, n, member)) {
                    return false;
                }
                value.m_vecMembers.emplace_back(strKey, std::move(member));
                SkipBlanks(s, n);
                if (n < s.size() && s[n] == ',') {
                    ++n;
                    continue;
                }
                return n < s.size() && s[n++] == '}';
            }
        }
        if (ch == '[') {
            value.m_eKind = EKind::Array;
            ++n;
            SkipBlanks(s, n);
            // As with objects, only an empty array may close at once: in "[1,]" the loop looks for
            // a value after the comma and fails on the bracket.
            if (n < s.size() && s[n] == ']') {
                return ++n, true;
            }
            for (;;) {
                CJsonValue item;
                if (!ParseValue(s, n, item)) {
                    return false;
                }
                value.m_vecItems.push_back(std::move(item));
                SkipBlanks(s, n);
                if (n < s.size() && s[n] == ',') {
                    ++n;
                    continue;
                }
                return n < s.size() && s[n++] == ']';
            }
        }
        if (ch == '"') {
            value.m_eKind = EKind::String;
            return ParseString(s, n, value.m_strValue);
        }
        if (Literal(s, n, "true") || Literal(s, n, "false")) {
            value.m_eKind = EKind::Bool;
            // n is already past the word, so its last two letters decide: "true" ends in "ue",
            // "false" in "se".
            value.m_bValue = s[n - 1] == 'e' && s[n - 2] == 'u';
            return true;
        }
        if (Literal(s, n, "null")) {
            value.m_eKind = EKind::Null;
            return true;
        }
        const char* pszStart = s.c_str() + n;
        char* pszEnd = nullptr;
        value.m_dblNumber = std::strtod(pszStart, &pszEnd);
        // strtod by itself also takes "+5", ".5", "inf" and "nan"; requiring a minus or a digit
        // first turns these away.
        if (pszEnd == pszStart || !(ch == '-' || std::isdigit(static_cast<unsigned char>(ch)))) {
            return false;
        }
        value.m_eKind = EKind::Number;
        // Moves on by as many characters as strtod used: 4 for "22.5".
        n += static_cast<std::size_t>(pszEnd - pszStart);
        return true;
    }
};
