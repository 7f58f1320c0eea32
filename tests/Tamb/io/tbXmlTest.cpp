/*
 * Drives the XML parser with small in-memory documents and checks callback order, attribute
 * lookups, error texts and error positions. Parse calls the reader's start and end methods while
 * it runs, so the readers copy what they see into their own members and the tests compare these
 * after Parse returns. A null error text means success. A parser takes one document, so a new one
 * is created for each.
 */
#include "Tamb/io/tbXml.h"
#include "fs/fsTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tamb;

namespace {

// Records every call as "+name" / "-name" with what the element showed at that moment.
class CRecorder : public IXmlReader
{
public:
    ErrorText OnStartElement(IXmlElement* e) override
    {
        Record('+', e);
        ++m_nStarts;
        // m_nStarts is raised before the comparison, so m_nFailAtStart counts from one and its
        // default 0 never matches. The failing element is still recorded.
        return m_nStarts == m_nFailAtStart ? "stop here" : nullptr;
    }
    ErrorText OnEndElement(IXmlElement* e) override
    {
        Record('-', e);
        return nullptr;
    }
    void Record(char c, IXmlElement* e)
    {
        std::string s = c + std::string(e->GetName());
        if (e->GetParent())
            s += "^" + std::string(e->GetParent()->GetName());
        // An element b without attributes or text inside a gives "+b^a[0]''" at its start; the
        // root has no "^" part because its parent is null.
        s += "[" + std::to_string(e->GetAttributeCount()) + "]'" + e->GetText() + "'";
        m_Calls.push_back(s);
        EXPECT_EQ(e->GetTextLength(), std::string(e->GetText()).size());
        EXPECT_EQ(e->GetNameID(), StrID(e->GetName()));
    }

    std::vector<std::string> m_Calls;
    int m_nStarts = 0;
    int m_nFailAtStart = 0;
};

class CAttributeReader : public IXmlReader
{
public:
    ErrorText OnStartElement(IXmlElement* e) override
    {
        // The document also holds a b element without attributes, which would overwrite the values
        // read from a.
        if (std::string(e->GetName()) != "a")
            return nullptr;
        StrID x("x"), y("y"), none("none");
        nX = e->GetAttributeInt(x);
        fY = e->GetAttributeFloat(y);
        nNone = e->GetAttributeInt(none);
        fNone = e->GetAttributeFloat(none);
        bNoneNull = e->GetAttribute(none) == nullptr;
        sNone = e->GetAttributeString(none);
        sY = e->GetAttributeString(y);
        EXPECT_EQ(e->GetAttributeNameID(0), x);
        EXPECT_STREQ(e->GetAttributeName(1), "y");
        EXPECT_STREQ(e->GetAttributeValue(1), "2,5");
        uint32_t n = e->GetAttributeCount();
        // The count itself is the first index past the end: it must give an empty ID and null
        // pointers.
        bOutOfRange = e->GetAttributeNameID(n).IsEmpty() && !e->GetAttributeName(n) &&
                      !e->GetAttributeValue(n);
        return nullptr;
    }
    ErrorText OnEndElement(IXmlElement*) override { return nullptr; }

    // The starting values differ from the expected results, so a lookup that never ran shows up as
    // a failure.
    int nX = -1, nNone = -1;
    float fY = 0, fNone = -1;
    bool bNoneNull = false, bOutOfRange = false;
    std::string sNone = "?", sY;
};

} // namespace

TEST(Xml, CallsCarryNameParentAttributesAndText)
{
    CRecorder r;
    XmlParserPtr p = CreateXmlParser();
    // Text on both sides of b belongs to a and is joined by the time a ends, line break and spaces
    // included; at a's start none has been read.
    EXPECT_EQ(p->Parse(fstest::TextBlock("<a x=\"1\" y=\"2,5\">\n  <b/>t&amp;&#65;</a>"), &r), nullptr);
    EXPECT_EQ(r.m_Calls, (std::vector<std::string>{"+a[2]''", "+b^a[0]''", "-b^a[0]''",
                                                   "-a[2]'\n  t&A'"}));
    EXPECT_EQ(p->GetErrorLine(), -1);
    EXPECT_EQ(p->GetErrorColumn(), -1);
    EXPECT_EQ(p->GetErrorString(), nullptr);
}

TEST(Xml, TypedAttributeLookups)
{
    CAttributeReader r;
    EXPECT_EQ(CreateXmlParser()->Parse(fstest::TextBlock("<a x=\"1\" y=\"2,5\"><b/></a>"), &r), nullptr);
    EXPECT_EQ(r.nX, 1);
    // The decimal comma is accepted: "2,5" reads as 2.5, while the string form stays as written.
    EXPECT_FLOAT_EQ(r.fY, 2.5f);
    EXPECT_EQ(r.sY, "2,5");
    EXPECT_EQ(r.nNone, 0);
    EXPECT_EQ(r.fNone, 0.0f);
    EXPECT_TRUE(r.bNoneNull);
    EXPECT_EQ(r.sNone, "");
    EXPECT_TRUE(r.bOutOfRange);
}

TEST(Xml, MalformedDocumentsReportExpatErrors)
{
    struct
    {
        const char* szDoc;
        const char* szError;
        int nLine;
    } cases[] = {
        {"<a>\n<b>\n</a>", "XML Tag Mismatch", 3},
        {"", "XML No Elements", 1},
        {"<a></a><b/>", "XML Junk After Doc Element", 1},
        {"<a x='1' x='2'/>", "XML Duplicate Attribute", 1},
        {"<a>&nope;</a>", "XML Undefined Entity", 1},
        {"<a", "XML Unclosed Token", 1},
    };
    for (auto& c : cases)
    {
        CRecorder r;
        XmlParserPtr p = CreateXmlParser();
        EXPECT_STREQ(p->Parse(fstest::TextBlock(c.szDoc), &r), c.szError) << c.szDoc;
        EXPECT_EQ(p->GetErrorLine(), c.nLine) << c.szDoc;
        EXPECT_GE(p->GetErrorColumn(), 0);
        EXPECT_NE(p->GetErrorString(), nullptr);
        if (c.nLine == 3)
        {
            // a and b are dropped without end calls
            EXPECT_EQ(r.m_Calls, (std::vector<std::string>{"+a[0]''", "+b^a[0]''"}));
        }
    }
}

TEST(Xml, ReaderErrorStopsParseAndKeepsErrorPosition)
{
    CRecorder r;
    // The second start is b, so c is never reported and no end call follows: two records remain.
    r.m_nFailAtStart = 2;
    XmlParserPtr p = CreateXmlParser();
    EXPECT_STREQ(p->Parse(fstest::TextBlock("<a><b><c/></b></a>"), &r), "stop here");
    EXPECT_EQ(r.m_Calls.size(), 2u);
    EXPECT_EQ(p->GetErrorLine(), -1);
    EXPECT_EQ(p->GetErrorColumn(), -1);
}

TEST(Xml, BadArgumentsAndSecondParse)
{
    CRecorder r;
    XmlParserPtr p = CreateXmlParser();
    EXPECT_STREQ(p->Parse(nullptr, &r), "XML Invalid Pointer");
    BlockPtr b = fstest::TextBlock("<a/>");
    EXPECT_STREQ(p->Parse(b, nullptr), "XML Invalid Pointer");
    EXPECT_EQ(b->GetRefCount(), 1u);
    // The two refused calls did not use up the parser, so this first real parse still succeeds.
    // The count of 1 afterwards shows that it keeps no reference to the block.
    EXPECT_EQ(p->Parse(b, &r), nullptr);
    EXPECT_EQ(b->GetRefCount(), 1u);
    EXPECT_STREQ(p->Parse(b, &r), "XML Error");
}
