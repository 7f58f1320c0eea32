// Event-driven XML reading over expat: a parser reads one whole document from a data block and
// calls a reader back at every start and end tag with an element carrying the tag name, the
// attributes, the text collected so far and the enclosing element. There is no document tree.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

class IXmlParser;

class IXmlElement
{
public:
    virtual ~IXmlElement() = default;
    virtual IXmlParser* GetParser() = 0;
    virtual const char* GetName() = 0;
    virtual StrID GetNameID() = 0;
    // Null for the root element.
    virtual IXmlElement* GetParent() = 0;
    // The empty StrID when uIndex is out of range.
    virtual StrID GetAttributeNameID(uint32_t uIndex) = 0;
    // Value of the first attribute of that name, null when there is none.
    virtual const char* GetAttribute(StrID name) = 0;
    // atoi of the value; 0 when missing.
    virtual int32_t GetAttributeInt(StrID name) = 0;
    // atof of the value with its first ',' read as '.'; 0 when missing.
    virtual float GetAttributeFloat(StrID name) = 0;
    virtual std::string GetAttributeString(StrID name) = 0;
    virtual uint32_t GetAttributeCount() = 0;
    virtual const char* GetAttributeName(uint32_t uIndex) = 0;
    virtual const char* GetAttributeValue(uint32_t uIndex) = 0;
    // Character data directly inside the element so far: empty at the start tag, complete at
    // the end tag.
    virtual const char* GetText() = 0;
    virtual uint32_t GetTextLength() = 0;
};

// Implemented by users. A non-null result stops the parse and becomes its result. Element
// pointers must not be kept beyond OnEndElement.
class IXmlReader
{
public:
    virtual ErrorText OnStartElement(IXmlElement* pElement) = 0;
    virtual ErrorText OnEndElement(IXmlElement* pElement) = 0;

protected:
    ~IXmlReader() = default;
};

class IXmlParser : public RefCounted
{
public:
    // Parses the whole block as one document; the call consumes the caller's reference to it.
    // One document per parser: a second Parse fails with "XML Error".
    virtual ErrorText Parse(BlockPtr data, IXmlReader* pReader) = 0;
    // After a failure of the XML itself (not one returned by the reader): expat's message,
    // line and column; null and -1 after success.
    virtual const char* GetErrorString() = 0;
    virtual int32_t GetErrorLine() = 0;
    virtual int32_t GetErrorColumn() = 0;
};

using XmlParserPtr = RefPtr<IXmlParser>;

XmlParserPtr CreateXmlParser();

} // namespace Tamb
