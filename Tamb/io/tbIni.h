// INI files: named sections of name=value lines with ';' comments. A file is loaded whole,
// queried and changed by case-insensitive names, and written back in the order it was read with
// its comments, so that a file edited by a person keeps its layout.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

class IAllocator;
struct TIniSection;

class IIni : public RefCounted
{
public:
    class IEnum : public RefCounted
    {
    public:
        // Moves to the first item on the first call, to the following one afterwards.
        virtual bool Next() = 0;
        virtual const char* GetName() = 0;
    };
    using EnumPtr = RefPtr<IEnum>;

    // Valid until the key is replaced or deleted, or the store is reloaded or destroyed.
    virtual const char* GetString(const char* szSection, const char* szKey) = 0;
    // 0 when missing or not a valid number ("0x" hex, or decimal, optional sign).
    virtual int32_t GetInt(const char* szSection, const char* szKey) = 0;
    virtual ErrorText SetString(const char* szSection, const char* szKey, const char* szValue) = 0;
    virtual ErrorText SetInt(const char* szSection, const char* szKey, int32_t nValue) = 0;
    virtual ErrorText DeleteSection(const char* szSection) = 0;
    virtual ErrorText DeleteKey(const char* szSection, const char* szKey) = 0;
    // Always appends a new section, even when one of that name exists.
    virtual TIniSection* AddSection(const char* szSection) = 0;
    virtual bool GetFloat(const char* szSection, const char* szKey, float& fOut) = 0;
    virtual float GetFloat(const char* szSection, const char* szKey) = 0;
    // True when nCount comma-separated values were read; those read before a failure stay.
    virtual bool GetFloats(const char* szSection, const char* szKey, float* pOut, int nCount) = 0;
    virtual ErrorText SetFloats(const char* szSection, const char* szKey, const float* pValues,
                                int nCount) = 0;
    // "r,g,b[,a]" as 0xAARRGGBB (alpha 0xFF when absent); 0 when missing.
    virtual uint32_t GetColor(const char* szSection, const char* szKey) = 0;
    virtual bool HasSection(const char* szSection) = 0;
    virtual bool HasKey(const char* szSection, const char* szKey) = 0;
    // Enumerators hold the store without a reference: keep it alive and unchanged meanwhile.
    virtual EnumPtr EnumSections() = 0;
    virtual EnumPtr EnumKeys(const char* szSection) = 0;
    virtual bool Save(BlockPtr block) = 0;
    virtual bool SaveFile(const char* szPath) = 0;
    virtual bool Load(BlockPtr block) = 0;
    virtual bool LoadFile(const char* szPath) = 0;
};

using IniPtr = RefPtr<IIni>;

// The name hash of the section and key tables.
uint32_t IniNameHash(const char* szName);

// A new empty store. Records come from pAllocator, or from an allocator of the store's own
// when null.
IniPtr CreateIni(IAllocator* pAllocator = nullptr);

} // namespace Tamb
