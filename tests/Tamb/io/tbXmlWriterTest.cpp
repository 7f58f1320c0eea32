/*
 * Checks the bytes the XML writer produces, that escaped values survive a trip through the parser,
 * and that stream errors reach the caller. TOut joins a memory block, a stream on it and a writer,
 * so a test writes through the writer and then reads the block back as text. CCollector gathers
 * what the parser reports for such a text, and CFailingStream stands in for a stream that runs out
 * of space.
 */
#include "Tamb/io/tbXml.h"
#include "Tamb/io/tbXmlWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tamb;

namespace {

struct TOut
{
    BlockPtr block;
    XmlWriterPtr writer;

    TOut()
    {
        // The 256 does not count as content: GetSize, on which Text relies, covers just the bytes
        // written.
        CreateMemBlock(block, 256);
        WriteStreamPtr s;
        CreateWriteBlockStream(s, block);
        writer = CreateXmlWriter(s);
    }
    std::string Text()
    {
        std::string s(block->GetSize(), '\0');
        if (!s.empty())
            block->Read(0, s.data(), s.size());
        return s;
    }
};

// Collects names, attributes and texts of every element, in end-tag order.
class CCollector : public IXmlReader
{
public:
    ErrorText OnStartElement(IXmlElement*) override { return nullptr; }
    // Recorded at the end tag because the text is complete only then; children therefore come
    // before their parent.
    ErrorText OnEndElement(IXmlElement* e) override
    {
        std::string s = e->GetName();
        for (uint32_t i = 0; i < e->GetAttributeCount(); ++i)
            s += std::string("|") + e->GetAttributeName(i) + "=" + e->GetAttributeValue(i);
        m_Elements.push_back(s);
        m_Texts.push_back(e->GetText());
        return nullptr;
    }
    std::vector<std::string> m_Elements, m_Texts;
};

// A stream that fails from the nth write on.
class CFailingStream : public IWriteStream
{
public:
    explicit CFailingStream(int nOk) : m_nOk(nOk) {}
    // The counter drops on failing calls too: 0 means the allowance was used exactly, a negative
    // value that a further write was tried.
    ErrorText Write(const void*, uint64_t) override { return m_nOk-- > 0 ? nullptr : errDiskFull; }
    ErrorText Skip(uint64_t) override { return nullptr; }
    int m_nOk;
};

} // namespace

TEST(XmlWriter, LayoutOfNestedEmptyAndTextElements)
{
    TOut o;
    IXmlWriter& w = *o.writer;
    EXPECT_EQ(w.WriteHeader(), nullptr);
    w.StartElement("root");
    w.WriteAttribute("a", "1");
    w.StartElement(StrID("child"));
    w.EndElement();
    w.WriteElement("n", 5);
    w.WriteElement(StrID("m"), std::string("x"));
    w.StartElement(std::string("t"));
    w.WriteAttribute(StrID("f"), 0.5f);
    w.WriteAttribute(StrID("i"), -3);
    w.StartElement("inner");
    w.EndElement();
    // Once an element holds text, its end tag follows directly: a line break and indent there
    // would become part of the text. Hence "<inner/>after</t>" on one line.
    w.WriteText("after");
    w.EndElement();
    EXPECT_EQ(w.EndElement(), nullptr);
    EXPECT_EQ(w.EndElement(), nullptr); // nothing open: nothing written
    EXPECT_EQ(w.WriteFooter(), nullptr);
    EXPECT_EQ(o.Text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<root a=\"1\">\n"
                        "\t<child/>\n"
                        "\t<n>5</n>\n"
                        "\t<m>x</m>\n"
                        "\t<t f=\"0.500000\" i=\"-3\">\n"
                        "\t\t<inner/>after</t>\n"
                        "</root>");
}

// The writer used to escape with backslashes, which the reader does not undo, and left text
// unescaped: whatever is written must now come back unchanged.
TEST(XmlWriter, EscapedValuesAndTextReadBackUnchanged)
{
    // Each value breaks if written naively: a parser turns raw tabs and line breaks in attributes
    // into spaces and a raw carriage return in text into a line feed, and "]]>" may not appear in
    // text.
    const std::vector<std::string> values = {
        "say \"hi\"", "a\nb\r\nc\td", "1 < 2 && 3 > 2", "back\\slash", "it's", "]]>", "\xc3\xa9t\xc3\xa9",
        "  spaced  ", ""};
    TOut o;
    IXmlWriter& w = *o.writer;
    w.WriteHeader();
    w.StartElement("doc");
    for (size_t i = 0; i < values.size(); ++i)
    {
        w.StartElement("v");
        w.WriteAttribute("k", values[i].c_str());
        w.WriteText(values[i]);
        w.EndElement();
        w.WriteElement("e", values[i].c_str());
    }
    w.EndElement();
    std::string sDoc = o.Text();
    EXPECT_EQ(sDoc.find('\\' + std::string("'")), std::string::npos);

    CCollector c;
    BlockPtr b;
    CreateMemBlock(b, 256);
    b->SetSize(sDoc.size());
    b->Write(0, sDoc.data(), sDoc.size());
    ASSERT_EQ(CreateXmlParser()->Parse(b, &c), nullptr) << sDoc;
    // Nine values give a v and an e each, and doc ends last: 19 elements, with value i at 2i and
    // 2i + 1.
    ASSERT_EQ(c.m_Elements.size(), values.size() * 2 + 1);
    for (size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_EQ(c.m_Elements[2 * i], "v|k=" + values[i]);
        EXPECT_EQ(c.m_Texts[2 * i], values[i]);
        EXPECT_EQ(c.m_Elements[2 * i + 1], "e");
        EXPECT_EQ(c.m_Texts[2 * i + 1], values[i]);
    }
}

TEST(XmlWriter, EscapeForms)
{
    // Attributes also need quotes, line feeds and tabs escaped; text keeps these three but still
    // escapes the carriage return.
    EXPECT_EQ(XmlEscapeAttribute("a\"b\nc&d<e>f\r\tg'h"), "a&quot;b&#10;c&amp;d&lt;e&gt;f&#13;&#9;g'h");
    EXPECT_EQ(XmlEscapeText("a\"b\nc&d<e>f\r\tg"), "a\"b\nc&amp;d&lt;e&gt;f&#13;\tg");
    TOut o;
    o.writer->WriteRaw("<!-- raw & kept -->");
    EXPECT_EQ(o.Text(), "<!-- raw & kept -->");
}

TEST(XmlWriter, FirstFailingWriteEndsTheOperation)
{
    // StartElement("a") is one write; WriteElement then needs ">", "\n", "\t", "<n", ">x", "</n>".
    for (int nOk = 0; nOk <= 7; ++nOk)
    {
        // The raw pointer is kept only to read the counter; the stream belongs to the smart
        // pointer passed to the writer.
        CFailingStream* pStream = new CFailingStream(nOk);
        XmlWriterPtr w = CreateXmlWriter(WriteStreamPtr(pStream));
        ErrorText errStart = w->StartElement("a");
        EXPECT_EQ(errStart == nullptr, nOk >= 1) << nOk;
        ErrorText err = w->WriteElement("n", "x");
        if (nOk == 7)
            EXPECT_EQ(err, nullptr);
        else
            EXPECT_STREQ(err, "Disk Full") << nOk;
        // No allowed write may be left over. With nOk = 7, StartElement takes one and WriteElement
        // six, ending at 0.
        EXPECT_LE(pStream->m_nOk, 0);
    }
    EXPECT_FALSE(CreateXmlWriter(nullptr));
}
