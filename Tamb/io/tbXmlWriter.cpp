#include "io/tbXmlWriter.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

namespace Tamb {

namespace {

std::string Escape(const char* sz, bool bAttribute)
{
    std::string s;
    if (!sz)
        return s;
    for (; *sz; ++sz)
    {
        switch (*sz)
        {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        // A reader turns CR LF into LF in text as well, so CR is always a reference.
        case '\r': s += "&#13;"; break;
        case '"': bAttribute ? s += "&quot;" : s += '"'; break;
        case '\n': bAttribute ? s += "&#10;" : s += '\n'; break;
        case '\t': bAttribute ? s += "&#9;" : s += '\t'; break;
        default: s += *sz; break;
        }
    }
    return s;
}

class CXmlWriter : public IXmlWriter
{
public:
    explicit CXmlWriter(WriteStreamPtr stream) : m_Stream(std::move(stream)) {}

    ErrorText WriteHeader() override { return Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"); }
    ErrorText WriteFooter() override { return nullptr; }
    ErrorText WriteRaw(const char* szText) override { return Put(szText ? szText : ""); }

    ErrorText StartElement(const std::string& sName) override { return StartElement(sName.c_str()); }
    ErrorText StartElement(StrID name) override { return StartElement(name.c_str()); }
    ErrorText StartElement(const char* szName) override
    {
        if (ErrorText err = BeginTag(szName))
            return err;
        m_Stack.push_back({szName ? szName : "", false, false});
        return nullptr;
    }

    ErrorText EndElement() override
    {
        if (m_Stack.empty())
            return nullptr;
        if (ErrorText err = EndTag(m_Stack.back(), m_Stack.size()))
            return err;
        m_Stack.pop_back();
        return nullptr;
    }

    ErrorText WriteAttribute(StrID name, float fValue) override { return WriteAttribute(name.c_str(), fValue); }
    ErrorText WriteAttribute(StrID name, int32_t nValue) override { return WriteAttribute(name.c_str(), nValue); }
    ErrorText WriteAttribute(StrID name, const std::string& sValue) override
    {
        return WriteAttribute(name.c_str(), sValue.c_str());
    }
    ErrorText WriteAttribute(StrID name, StrID value) override { return WriteAttribute(name.c_str(), value.c_str()); }
    ErrorText WriteAttribute(StrID name, const char* szValue) override { return WriteAttribute(name.c_str(), szValue); }
    ErrorText WriteAttribute(const char* szName, float fValue) override
    {
        char sz[64];
        std::snprintf(sz, sizeof(sz), "%f", double(fValue));
        return WriteAttribute(szName, sz);
    }
    ErrorText WriteAttribute(const char* szName, int32_t nValue) override
    {
        char sz[16];
        std::snprintf(sz, sizeof(sz), "%d", nValue);
        return WriteAttribute(szName, sz);
    }
    ErrorText WriteAttribute(const char* szName, const char* szValue) override
    {
        return Put(" " + Escape(szName, true) + "=\"" + Escape(szValue, true) + "\"");
    }

    ErrorText WriteText(const std::string& sText) override { return WriteText(sText.c_str()); }
    ErrorText WriteText(const char* szText) override
    {
        std::string s = Escape(szText, false);
        if (m_Stack.empty())
            return Put(s);
        TFrame& f = m_Stack.back();
        f.bHasText = true;
        if (!f.bOpen)
        {
            f.bOpen = true;
            s = ">" + s;
        }
        return Put(s);
    }

    ErrorText WriteElement(StrID name, int32_t nValue) override { return WriteElement(name.c_str(), nValue); }
    ErrorText WriteElement(StrID name, const std::string& sText) override
    {
        return WriteElement(name.c_str(), sText.c_str());
    }
    ErrorText WriteElement(StrID name, StrID text) override { return WriteElement(name.c_str(), text.c_str()); }
    ErrorText WriteElement(StrID name, const char* szText) override { return WriteElement(name.c_str(), szText); }
    ErrorText WriteElement(const char* szName, int32_t nValue) override
    {
        char sz[16];
        std::snprintf(sz, sizeof(sz), "%d", nValue);
        return WriteElement(szName, sz);
    }
    ErrorText WriteElement(const char* szName, const char* szText) override
    {
        TFrame f{szName ? szName : "", true, true};
        if (ErrorText err = BeginTag(szName))
            return err;
        if (ErrorText err = Put(">" + Escape(szText, false)))
            return err;
        return EndTag(f, m_Stack.size() + 1);
    }

private:
    struct TFrame
    {
        std::string sName;
        bool bOpen;
        bool bHasText;
    };

    ErrorText Put(const std::string& s) { return m_Stream->Write(s.data(), s.size()); }

    ErrorText Indent(size_t nDepth)
    {
        if (ErrorText err = Put("\n"))
            return err;
        for (size_t i = 0; i < nDepth; ++i)
            if (ErrorText err = Put("\t"))
                return err;
        return nullptr;
    }

    ErrorText BeginTag(const char* szName)
    {
        if (!m_Stack.empty())
        {
            TFrame& p = m_Stack.back();
            if (!p.bOpen)
            {
                if (ErrorText err = Put(">"))
                    return err;
                p.bOpen = true;
            }
            if (!p.bHasText)
                if (ErrorText err = Indent(m_Stack.size()))
                    return err;
        }
        return Put("<" + Escape(szName, true));
    }

    // nDepth: open elements counting f.
    ErrorText EndTag(const TFrame& f, size_t nDepth)
    {
        if (!f.bOpen)
            return Put("/>");
        if (!f.bHasText)
            if (ErrorText err = Indent(nDepth - 1))
                return err;
        return Put("</" + Escape(f.sName.c_str(), true) + ">");
    }

    WriteStreamPtr m_Stream;
    std::deque<TFrame> m_Stack;
};

} // namespace

std::string XmlEscapeAttribute(const char* szText)
{
    return Escape(szText, true);
}

std::string XmlEscapeText(const char* szText)
{
    return Escape(szText, false);
}

XmlWriterPtr CreateXmlWriter(WriteStreamPtr stream)
{
    if (!stream)
        return nullptr;
    return XmlWriterPtr(new CXmlWriter(std::move(stream)));
}

} // namespace Tamb
