// The XML reader on arbitrary bytes: every element's lookups are exercised; the first byte picks
// the element at which the reader stops the parse. The XML library itself carries no coverage
// guidance, so the harness reports on standard error how many element callbacks have run (at
// every power of two): a run whose count stays at zero never got past the library.
#include "Tamb/base/crDebug.h"
#include "Tamb/io/tbXml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Tamb;

namespace {

uint64_t g_uStarts = 0;
uint64_t g_uEnds = 0;

void Count(uint64_t& u, const char* szWhat)
{
    ++u;
    if ((u & (u - 1)) == 0)
        std::fprintf(stderr, "xml: %llu %s callbacks\n", static_cast<unsigned long long>(u), szWhat);
}

class CReader : public IXmlReader
{
public:
    explicit CReader(int nStopAt) : m_nStopAt(nStopAt) {}
    ErrorText OnStartElement(IXmlElement* e) override
    {
        Count(g_uStarts, "start-element");
        Touch(e);
        return ++m_nCount == m_nStopAt ? "stopped" : nullptr;
    }
    ErrorText OnEndElement(IXmlElement* e) override
    {
        Count(g_uEnds, "end-element");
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every new attribute name is traced as a new StrID; keep the trace quiet.
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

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
