// Writes an XML document as a text stream, in call order: a header, nested elements with
// attributes, text and one-line elements. Only the stack of open elements is kept. Every child
// element starts on a new line indented by one tab per level; an element without content is
// closed as an empty-element tag; an element that holds text stays on one line.
//
// Names, attribute values and element text are written with the standard XML escapes, so the
// XML reader gives back exactly what was written. WriteRaw writes its text unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsBlockStream.h"

namespace Tamb {

class IXmlWriter : public RefCounted
{
public:
    // "<?xml version="1.0" encoding="UTF-8"?>" and a line break.
    virtual ErrorText WriteHeader() = 0;
    virtual ErrorText WriteFooter() = 0;
    virtual ErrorText WriteRaw(const char* szText) = 0;
    virtual ErrorText StartElement(const std::string& sName) = 0;
    virtual ErrorText StartElement(StrID name) = 0;
    virtual ErrorText StartElement(const char* szName) = 0;
    // Does nothing when no element is open.
    virtual ErrorText EndElement() = 0;
    // Attributes belong right after StartElement, before any content; this is not checked.
    virtual ErrorText WriteAttribute(StrID name, float fValue) = 0;
    virtual ErrorText WriteAttribute(StrID name, int32_t nValue) = 0;
    virtual ErrorText WriteAttribute(StrID name, const std::string& sValue) = 0;
    virtual ErrorText WriteAttribute(StrID name, StrID value) = 0;
    virtual ErrorText WriteAttribute(StrID name, const char* szValue) = 0;
    // "%f".
    virtual ErrorText WriteAttribute(const char* szName, float fValue) = 0;
    virtual ErrorText WriteAttribute(const char* szName, int32_t nValue) = 0;
    virtual ErrorText WriteAttribute(const char* szName, const char* szValue) = 0;
    virtual ErrorText WriteText(const std::string& sText) = 0;
    // Text outside any element is written as it comes (escaped).
    virtual ErrorText WriteText(const char* szText) = 0;
    virtual ErrorText WriteElement(StrID name, int32_t nValue) = 0;
    virtual ErrorText WriteElement(StrID name, const std::string& sText) = 0;
    virtual ErrorText WriteElement(StrID name, StrID text) = 0;
    virtual ErrorText WriteElement(StrID name, const char* szText) = 0;
    virtual ErrorText WriteElement(const char* szName, int32_t nValue) = 0;
    virtual ErrorText WriteElement(const char* szName, const char* szText) = 0;
};

using XmlWriterPtr = RefPtr<IXmlWriter>;

// A writer over the stream; it holds one reference to the stream.
XmlWriterPtr CreateXmlWriter(WriteStreamPtr stream);

// The escaped forms the writer uses: for names and attribute values (also line breaks and tabs,
// which a reader would otherwise turn into blanks) and for element text.
std::string XmlEscapeAttribute(const char* szText);
std::string XmlEscapeText(const char* szText);

} // namespace Tamb
