// The keyboard and case lighting library, loaded at run time. No such library exists on Linux:
// loading finds none. Tests install an entry table of their own, which loading then hands out
// as if the library had been found.
#pragma once

#include <cstdint>

namespace Plat {

// Result codes: 0 is success.
using LightFXResult = uint32_t;

// Colour record: red, green, blue, brightness.
struct LightFXColor
{
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t brightness;
};

struct LightFXPosition
{
    uint8_t x;
    uint8_t y;
    uint8_t z;
};

// The library's entry points; a missing one is null.
struct LightFXTable
{
    LightFXResult (*pfnInitialize)();
    LightFXResult (*pfnRelease)();
    LightFXResult (*pfnReset)();
    LightFXResult (*pfnUpdate)();
    LightFXResult (*pfnUpdateDefault)();
    LightFXResult (*pfnGetNumDevices)(uint32_t* pCount);
    LightFXResult (*pfnGetDeviceDescription)(uint32_t uDevice, char* pText, uint32_t uSize, uint8_t* pType);
    LightFXResult (*pfnGetNumLights)(uint32_t uDevice, uint32_t* pCount);
    LightFXResult (*pfnGetLightDescription)(uint32_t uDevice, uint32_t uLight, char* pText, uint32_t uSize);
    LightFXResult (*pfnGetLightLocation)(uint32_t uDevice, uint32_t uLight, LightFXPosition* pPos);
    LightFXResult (*pfnGetLightColor)(uint32_t uDevice, uint32_t uLight, LightFXColor* pColor);
    LightFXResult (*pfnSetLightColor)(uint32_t uDevice, uint32_t uLight, const LightFXColor* pColor);
    LightFXResult (*pfnLight)(uint32_t uLocationMask, uint32_t uColor);
    LightFXResult (*pfnGetVersion)(char* pText, uint32_t uSize);
};

// The loaded library's entry table, or null when there is none.
const LightFXTable* LoadLightFX();
// Unloads what LoadLightFX handed out.
void FreeLightFX(const LightFXTable* pTable);

// Tests: the table LoadLightFX hands out from now on (null: none again).
void SetLightFXTestTable(const LightFXTable* pTable);

} // namespace Plat
