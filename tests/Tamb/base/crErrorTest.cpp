/*
 * Checks that error texts work as identities: ReturnError hands back the very pointer it was
 * given, the texts and their pointers are all distinct, and another translation unit sees the same
 * pointer for the same error.
 */
#include "Tamb/base/crError.h"

#include "errTextTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Returned through another translation unit so that identity is not a same-file accident.
Tamb::ErrorText FailWith(Tamb::ErrorText e)
{
    return Tamb::ReturnError(e, "while opening '%s' (%d)", "some/file", 42);
}

TEST(ReturnError, ReturnsTheCategoryPointerItself)
{
    for (const auto& e : g_ErrTexts)
    {
        SCOPED_TRACE(e.szText);
        EXPECT_EQ(FailWith(e.pConst), e.pConst);
        EXPECT_STREQ(e.pConst, e.szText);
    }
}

TEST(ReturnError, EveryCategoryIsDistinct)
{
    // The sets drop duplicates. Equal sizes therefore mean that no two errors share a text, which
    // would confuse a reader, or a pointer, which would make them equal in code.
    std::set<std::string> texts;
    std::set<const void*> ptrs;
    for (const auto& e : g_ErrTexts)
    {
        texts.insert(e.szText);
        ptrs.insert(e.pConst);
    }
    EXPECT_EQ(texts.size(), std::size(g_ErrTexts));
    EXPECT_EQ(ptrs.size(), std::size(g_ErrTexts));
    EXPECT_EQ(std::size(g_ErrTexts), 93u);
}

TEST(ReturnError, DetailIsSilent)
{
    EXPECT_STREQ(Tamb::GetLastErrorDetail(), "error handling is silent in this build");
}

} // namespace

Tamb::ErrorText OtherUnitFileNotFound();
Tamb::ErrorText OtherUnitXmlUnboundPrefix();

TEST(ReturnError, OneTextPerCategoryAcrossUnits)
{
    EXPECT_EQ(OtherUnitFileNotFound(), Tamb::errFileNotFound);
    EXPECT_EQ(OtherUnitXmlUnboundPrefix(), Tamb::errXmlUnboundPrefix);
}
