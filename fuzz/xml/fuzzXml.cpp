// The XML reader on arbitrary bytes: every element's lookups are exercised; the first byte picks
// the element at which the reader stops the parse.
#include "Tamb/base/tbXml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Tamb;

namespace {

class CReader : public IXmlReader
{
public:
    explicit CReader(int nStopAt) : m_nStopAt(nStopAt) {}
    ErrorText OnStartElement(IXmlElement* e) override
    {
        Touch(e);
        return ++m_nCount == m_nStopAt ? "stopped" : nullptr;
    }
    ErrorText OnEndElement(IXmlElement* e) override
    {
        Touch(e);
        if (std::strlen(e->GetText()) > e->GetTextLength())
            std::abort();
        return nullptr;
    }
    void Touch(IXmlElement* e)
    {
        for (IXmlElement* p = e; p; p = p->GetParent())
            (void)p->GetName();
        for (uint32_t i = 0; i <= e->GetAttributeCount(); ++i)
        {
            StrID name = e->GetAttributeNameID(i);
            e->GetAttributeInt(name);
            e->GetAttributeFloat(name);
            e->GetAttributeString(name);
            (void)e->GetAttributeValue(i);
        }
    }
    int m_nStopAt;
    int m_nCount = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    CReader r(pData[0]);
    BlockPtr b;
    CreateMemBlock(b, 256);
    b->SetSize(nSize - 1);
    if (nSize > 1)
        b->Write(0, pData + 1, nSize - 1);
    XmlParserPtr p = CreateXmlParser();
    if (p->Parse(b, &r))
    {
        (void)p->GetErrorString();
        (void)p->GetErrorLine();
    }
    return 0;
}
