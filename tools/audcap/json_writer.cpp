// A small streaming JSON writer for the tool's machine-readable output.
#include "json_writer.h"

#include <cstdio>

// Writes JSON straight to the stream as the calls come, keeping no tree in memory. m_vecHasItems
// has one flag per open container: its size gives the indentation, and its last flag decides on
// the comma. Keys, values and opening brackets pass through BeforeValue first. Each Begin needs
// its matching End, since End pops a flag unchecked, and in an object each value needs a Key
// before it.
CJsonWriter::CJsonWriter(std::ostream& out) : m_Out(out), m_bAfterKey(false) {}

void CJsonWriter::NewLine()
{
    m_Out << '\n' << std::string(2 * m_vecHasItems.size(), ' ');
}

void CJsonWriter::BeforeValue()
{
    // Key already wrote the comma and the line break, so its value stays on the same line; without
    // this a comma would part the two.
    if (m_bAfterKey) {
        m_bAfterKey = false;
        return;
    }
    if (!m_vecHasItems.empty()) {
        if (m_vecHasItems.back()) {
            m_Out << ',';
        }
        m_vecHasItems.back() = true;
        NewLine();
    }
}

CJsonWriter& CJsonWriter::BeginObject()
{
    BeforeValue();
    m_Out << '{';
    // Pushed only after BeforeValue, which must set the comma by the parent's flag, not by the new
    // container's.
    m_vecHasItems.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndObject() { return End('}'); }

CJsonWriter& CJsonWriter::End(char chClose)
{
    const bool bHadItems = m_vecHasItems.back();
    // Popped before NewLine, so that the bracket lines up with the container's own start; an empty
    // container closes at once as {} or [].
    m_vecHasItems.pop_back();
    if (bHadItems) {
        NewLine();
    }
    m_Out << chClose;
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray()
{
    BeforeValue();
    m_Out << '[';
    m_vecHasItems.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndArray() { return End(']'); }

CJsonWriter& CJsonWriter::Key(const std::string& strKey)
{
    BeforeValue();
    m_Out << Quote(strKey) << ": ";
    m_bAfterKey = true;
    return *this;
}

CJsonWriter& CJsonWriter::Value(std::uint64_t qwValue)
{
    BeforeValue();
    m_Out << qwValue;
    return *this;
}

CJsonWriter& CJsonWriter::Value(std::int64_t llValue)
{
    BeforeValue();
    m_Out << llValue;
    return *this;
}

CJsonWriter& CJsonWriter::Value(double dblValue)
{
    BeforeValue();
    char szText[48];
    std::snprintf(szText, sizeof(szText), "%.6f", dblValue);
    m_Out << szText;
    return *this;
}

CJsonWriter& CJsonWriter::Null()
{
    BeforeValue();
    m_Out << "null";
    return *this;
}

CJsonWriter& CJsonWriter::Value(const std::string& strValue)
{
    BeforeValue();
    m_Out << Quote(strValue);
    return *this;
}

CJsonWriter& CJsonWriter::Value(const char* pszValue) { return Value(std::string(pszValue)); }

CJsonWriter& CJsonWriter::Bool(bool bValue)
{
    BeforeValue();
    m_Out << (bValue ? "true" : "false");
    return *this;
}

void CJsonWriter::Finish() { m_Out << '\n'; }

std::string CJsonWriter::Quote(const std::string& strText)
{
    std::string strQuoted = "\"";
    for (const char ch : strText) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character.
        const auto byChar = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            strQuoted += '\\';
            strQuoted += ch;
        } else if (byChar < 0x20) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof(szEscape), "\\u%04x", byChar);
            strQuoted += szEscape;
        } else {
            strQuoted += ch;
        }
    }
    return strQuoted + "\"";
}
