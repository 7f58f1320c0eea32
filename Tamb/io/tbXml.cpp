#include "io/tbXml.h"

#include "base/memAlloc.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Tamb {

namespace {

// expat's memory goes to the global allocator with the block size kept in front of the block.
// 8 bytes rather than 4 so that the block expat gets stays 8-byte aligned.
constexpr size_t kSizeField = 8;

void* XmlMalloc(size_t n)
{
    uint8_t* p = static_cast<uint8_t*>(MemAlloc(n + kSizeField));
    if (!p)
        return nullptr;
    std::memcpy(p, &n, sizeof(n));
    return p + kSizeField;
}

void XmlFree(void* p)
{
    if (p)
        MemFree(static_cast<uint8_t*>(p) - kSizeField);
}

void* XmlRealloc(void* p, size_t n)
{
    if (!p)
        return XmlMalloc(n);
    if (n == 0)
    {
        XmlFree(p);
        return nullptr;
    }
    void* pNew = XmlMalloc(n);
    if (!pNew)
        return nullptr;
    size_t nOld;
    std::memcpy(&nOld, static_cast<uint8_t*>(p) - kSizeField, sizeof(nOld));
    std::memcpy(pNew, p, nOld < n ? nOld : n);
    XmlFree(p);
    return pNew;
}

const XML_Memory_Handling_Suite g_MemSuite = {XmlMalloc, XmlRealloc, XmlFree};

const char* const g_ErrorNames[] = {
    nullptr,
    errXmlNoMemory,
    errXmlSyntaxError,
    errXmlNoElements,
    errXmlInvalidToken,
    errXmlUnclosedToken,
    errXmlPartialChar,
    errXmlTagMismatch,
    errXmlDuplicateAttribute,
    errXmlJunkAfterDocElement,
    errXmlParamEntityRef,
    errXmlUndefinedEntity,
    errXmlRecursiveEntityRef,
    errXmlAsyncEntity,
    errXmlBadCharRef,
    errXmlBinaryEntityRef,
    errXmlAttrExternalEntityRef,
    errXmlMisplacedXmlPi,
    errXmlUnknownEncoding,
    errXmlIncorrectEncoding,
    errXmlUnclosedCDataSection,
    errXmlExternalEntityHandling,
    errXmlNotStandalone,
    errXmlUnexpectedState,
    errXmlEntityDeclaredInPe,
    errXmlFeatureRequestedInDtd,
    errXmlCantChangeFeature,
    errXmlUnboundPrefix,
};

ErrorText ErrorName(int nCode)
{
    if (nCode >= 1 && nCode < int(sizeof(g_ErrorNames) / sizeof(g_ErrorNames[0])))
        return g_ErrorNames[nCode];
    return errXmlError;
}

} // namespace

class CXmlParser;

class CXmlElement : public IXmlElement
{
public:
    struct TAttribute
    {
        StrID nameID;
        std::string sName;
        std::string sValue;
    };

    CXmlElement(const char* szName, CXmlElement* pParent, CXmlParser* pParser)
        : m_sName(szName), m_NameID(szName), m_pParent(pParent), m_pParser(pParser)
    {
        m_Attributes.reserve(8);
    }

    static void* operator new(size_t n) noexcept { return MemAlloc(n); }
    static void operator delete(void* p) { MemFree(p); }

    IXmlParser* GetParser() override;
    const char* GetName() override { return m_sName.c_str(); }
    StrID GetNameID() override { return m_NameID; }
    IXmlElement* GetParent() override { return m_pParent; }
    StrID GetAttributeNameID(uint32_t uIndex) override
    {
        return uIndex < m_Attributes.size() ? m_Attributes[uIndex].nameID : StrID();
    }
    const char* GetAttribute(StrID name) override
    {
        for (const TAttribute& a : m_Attributes)
            if (a.nameID == name)
                return a.sValue.c_str();
        return nullptr;
    }
    int32_t GetAttributeInt(StrID name) override
    {
        const char* sz = GetAttribute(name);
        return sz ? std::atoi(sz) : 0;
    }
    float GetAttributeFloat(StrID name) override
    {
        const char* sz = GetAttribute(name);
        if (!sz)
            return 0.0f;
        std::string s(sz);
        size_t n = s.find(',');
        if (n != std::string::npos)
            s[n] = '.';
        return float(std::atof(s.c_str()));
    }
    std::string GetAttributeString(StrID name) override
    {
        const char* sz = GetAttribute(name);
        return sz ? std::string(sz) : std::string();
    }
    uint32_t GetAttributeCount() override { return uint32_t(m_Attributes.size()); }
    const char* GetAttributeName(uint32_t uIndex) override
    {
        return uIndex < m_Attributes.size() ? m_Attributes[uIndex].sName.c_str() : nullptr;
    }
    const char* GetAttributeValue(uint32_t uIndex) override
    {
        return uIndex < m_Attributes.size() ? m_Attributes[uIndex].sValue.c_str() : nullptr;
    }
    const char* GetText() override { return m_sText.c_str(); }
    uint32_t GetTextLength() override { return uint32_t(m_sText.size()); }

    std::string m_sName;
    StrID m_NameID;
    std::string m_sText;
    CXmlElement* m_pParent;
    CXmlParser* m_pParser;
    std::vector<TAttribute> m_Attributes;
};

class CXmlParser : public IXmlParser
{
public:
    CXmlParser()
    {
        m_Stack.reserve(8);
        m_pExpat = XML_ParserCreate_MM(nullptr, &g_MemSuite, nullptr);
        if (m_pExpat)
        {
            XML_SetUserData(m_pExpat, this);
            XML_SetElementHandler(m_pExpat, OnStart, OnEnd);
            XML_SetCharacterDataHandler(m_pExpat, OnText);
        }
    }

    ~CXmlParser() override
    {
        ClearStack();
        if (m_pExpat)
            XML_ParserFree(m_pExpat);
    }

    static void* operator new(size_t n) noexcept { return MemAlloc(n); }
    static void operator delete(void* p) { MemFree(p); }

    ErrorText Parse(BlockPtr data, IXmlReader* pReader) override
    {
        if (!data)
            return errXmlInvalidPointer;
        if (!pReader)
            return errXmlInvalidPointer;
        if (!m_pExpat)
            return errXmlNoMemory;
        m_pReader = pReader;
        uint64_t uSize = data->GetSize();
        if (uSize > uint64_t(INT32_MAX))
            return errXmlNoMemory;
        char* pBuffer = static_cast<char*>(MemAlloc(uSize ? uSize : 1));
        if (!pBuffer)
            return errXmlNoMemory;
        ErrorText err = uSize ? data->Read(0, pBuffer, uSize) : nullptr;
        if (!err)
        {
            m_pReaderError = nullptr;
            if (XML_Parse(m_pExpat, pBuffer, int(uSize), 1) == XML_STATUS_OK)
            {
                m_nErrorCode = 0;
                m_nErrorLine = m_nErrorColumn = -1;
            }
            else if (m_pReaderError)
            {
                err = m_pReaderError;
                ClearStack();
            }
            else
            {
                m_nErrorCode = int32_t(XML_GetErrorCode(m_pExpat));
                m_nErrorLine = int32_t(XML_GetCurrentLineNumber(m_pExpat));
                m_nErrorColumn = int32_t(XML_GetCurrentColumnNumber(m_pExpat));
                err = ErrorName(m_nErrorCode);
                ClearStack();
            }
        }
        MemFree(pBuffer);
        m_pReader = nullptr;
        return err;
    }

    const char* GetErrorString() override
    {
        if (m_nErrorCode < 1 || m_nErrorCode > 40)
            return nullptr;
        return XML_ErrorString(XML_Error(m_nErrorCode));
    }
    int32_t GetErrorLine() override { return m_nErrorLine; }
    int32_t GetErrorColumn() override { return m_nErrorColumn; }

private:
    void ClearStack()
    {
        for (CXmlElement* e : m_Stack)
            delete e;
        m_Stack.clear();
    }

    void Stop(ErrorText err)
    {
        m_pReaderError = err;
        XML_StopParser(m_pExpat, XML_FALSE);
    }

    static void OnStart(void* pUser, const XML_Char* szName, const XML_Char** ppAttrs)
    {
        CXmlParser* self = static_cast<CXmlParser*>(pUser);
        CXmlElement* e = new CXmlElement(szName, self->m_Stack.empty() ? nullptr : self->m_Stack.back(),
                                         self);
        if (!e)
        {
            self->Stop(errXmlNoMemory);
            return;
        }
        for (const XML_Char** pp = ppAttrs; pp && pp[0]; pp += 2)
            e->m_Attributes.push_back({StrID(pp[0]), pp[0], pp[1]});
        self->m_Stack.push_back(e);
        if (ErrorText err = self->m_pReader->OnStartElement(e))
            self->Stop(err);
    }

    static void OnEnd(void* pUser, const XML_Char*)
    {
        CXmlParser* self = static_cast<CXmlParser*>(pUser);
        if (self->m_Stack.empty())
        {
            self->Stop(errXmlStackError);
            return;
        }
        if (ErrorText err = self->m_pReader->OnEndElement(self->m_Stack.back()))
        {
            self->Stop(err);
            return;
        }
        delete self->m_Stack.back();
        self->m_Stack.pop_back();
    }

    static void OnText(void* pUser, const XML_Char* pText, int nLen)
    {
        CXmlParser* self = static_cast<CXmlParser*>(pUser);
        if (!self->m_Stack.empty())
            self->m_Stack.back()->m_sText.append(pText, size_t(nLen));
    }

    int32_t m_nErrorCode = 0;
    int32_t m_nErrorLine = -1;
    int32_t m_nErrorColumn = -1;
    XML_Parser m_pExpat = nullptr;
    IXmlReader* m_pReader = nullptr;
    std::vector<CXmlElement*> m_Stack;
    ErrorText m_pReaderError = nullptr;
};

IXmlParser* CXmlElement::GetParser()
{
    return m_pParser;
}

XmlParserPtr CreateXmlParser()
{
    return XmlParserPtr(new CXmlParser);
}

} // namespace Tamb
