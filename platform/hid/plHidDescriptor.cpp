// A small HID report-descriptor walker: report lengths per kind and the feature values, which
// is all the pad library asks of the capabilities.
#include "platform/hid/plHid.h"

#include <algorithm>
#include <map>

namespace Plat {
namespace {

struct Globals
{
    uint32_t m_uUsagePage = 0;
    uint32_t m_uReportSize = 0;
    uint32_t m_uReportCount = 0;
    uint32_t m_uReportId = 0;
};

constexpr size_t nMaxPush = 16;
constexpr size_t nMaxUsages = 256;
constexpr size_t nMaxValueCaps = 1024;
// Lengths are 16-bit like the caps that hold them; anything longer is not a real device.
constexpr uint64_t uMaxReportBits = 0xFFFEull * 8;

} // namespace

bool ParseHidReportDescriptor(const uint8_t* pData, size_t uSize, HidCaps& caps)
{
    caps = HidCaps{};
    Globals g;
    Globals stack[nMaxPush];
    size_t nStack = 0;
    std::vector<uint32_t> usages; // extended usages: page in the high half when given
    uint32_t uUsageMin = 0;
    bool bHaveUsageMin = false;
    // Bits per report id, for input (0), output (1) and feature (2).
    std::map<uint32_t, uint64_t> bits[3];

    size_t i = 0;
    while (i < uSize) {
        const uint8_t uPrefix = pData[i++];
        if (uPrefix == 0xFE) { // long item: size, tag, data
            if (uSize - i < 2)
                return false;
            const size_t uLen = pData[i];
            i += 2;
            if (uSize - i < uLen)
                return false;
            i += uLen;
            continue;
        }
        const size_t uLen = (uPrefix & 3) == 3 ? 4 : (uPrefix & 3);
        if (uSize - i < uLen)
            return false;
        uint32_t uValue = 0;
        for (size_t b = 0; b < uLen; ++b)
            uValue |= uint32_t(pData[i + b]) << (8 * b);
        i += uLen;
        const uint8_t uType = (uPrefix >> 2) & 3;
        const uint8_t uTag = uPrefix >> 4;

        if (uType == 1) { // global
            switch (uTag) {
            case 0x0: g.m_uUsagePage = uValue & 0xFFFF; break;
            case 0x7: g.m_uReportSize = uValue; break;
            case 0x8:
                if (uValue == 0 || uValue > 0xFF)
                    return false;
                g.m_uReportId = uValue;
                break;
            case 0x9: g.m_uReportCount = uValue; break;
            case 0xA:
                if (nStack == nMaxPush)
                    return false;
                stack[nStack++] = g;
                break;
            case 0xB:
                if (nStack == 0)
                    return false;
                g = stack[--nStack];
                break;
            default: break;
            }
        } else if (uType == 2) { // local
            const uint32_t uUsage = uLen == 4 ? uValue : (uValue & 0xFFFF);
            if (uTag == 0x0) {
                if (usages.size() == nMaxUsages)
                    return false;
                usages.push_back(uUsage);
            } else if (uTag == 0x1) {
                uUsageMin = uUsage;
                bHaveUsageMin = true;
            }
        } else if (uType == 0) { // main
            int nKind = -1;
            if (uTag == 0x8)
                nKind = 0;
            else if (uTag == 0x9)
                nKind = 1;
            else if (uTag == 0xB)
                nKind = 2;
            if (nKind >= 0) {
                uint64_t& uBits = bits[nKind][g.m_uReportId];
                uBits += uint64_t(g.m_uReportSize) * g.m_uReportCount;
                if (uBits > uMaxReportBits)
                    return false;
                // A feature value: data (not constant), wider than one bit.
                const bool bConstant = uValue & 1;
                if (nKind == 2 && !bConstant && g.m_uReportSize > 1 && g.m_uReportCount > 0) {
                    auto addCap = [&](uint32_t uUsage, uint32_t uCount) {
                        if (caps.m_FeatureValues.size() == nMaxValueCaps)
                            return false;
                        HidValueCaps c;
                        c.m_uUsagePage = uint16_t(uUsage >> 16 ? uUsage >> 16 : g.m_uUsagePage);
                        c.m_uUsage = uint16_t(uUsage);
                        c.m_uReportCount = uint16_t(uCount);
                        c.m_uReportId = uint8_t(g.m_uReportId);
                        caps.m_FeatureValues.push_back(c);
                        return true;
                    };
                    if (usages.empty()) {
                        if (!addCap(bHaveUsageMin ? uUsageMin : 0, g.m_uReportCount))
                            return false;
                    } else {
                        // One value per listed usage; the last takes the rest of the count.
                        const size_t nUsed = std::min<size_t>(usages.size(), g.m_uReportCount);
                        for (size_t u = 0; u < nUsed; ++u) {
                            const uint32_t uCount =
                                u + 1 < nUsed ? 1 : g.m_uReportCount - uint32_t(nUsed - 1);
                            if (!addCap(usages[u], uCount))
                                return false;
                        }
                    }
                }
            }
            usages.clear();
            bHaveUsageMin = false;
        }
    }

    uint16_t* lengths[3] = {&caps.m_uInputReportLength, &caps.m_uOutputReportLength,
                            &caps.m_uFeatureReportLength};
    for (int k = 0; k < 3; ++k) {
        uint64_t uMax = 0;
        for (const auto& [uId, uBits] : bits[k])
            uMax = std::max(uMax, (uBits + 7) / 8);
        // The report id byte counts whether or not the device numbers its reports.
        *lengths[k] = uMax ? uint16_t(uMax + 1) : 0;
    }
    return true;
}

} // namespace Plat
