// System information: the processor record and model texts, driver versions, memory and kernel texts,
// and the CPU-use sampler.
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbSysInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two processors of different vendors, so a reader that ran on past the first record would report
// AMD. The model name is longer than the 48 characters that are kept.
const char kCpuInfoNamed[] = "processor\t: 0\n"
                             "vendor_id\t: GenuineIntel\n"
                             "cpu family\t: 6\n"
                             "model name\t: Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz with a name longer than 48\n"
                             "cpu MHz\t\t: 2599.998\n"
                             "\n"
                             "processor\t: 1\n"
                             "vendor_id\t: AuthenticAMD\n";

TEST(CpuInfo, ReadsVendorNameAndClockOfTheFirstProcessor)
{
    Tamb::CpuInfo cpu(kCpuInfoNamed, 2);
    EXPECT_STREQ(cpu.m_szVendor, "GenuineIntel");
    EXPECT_TRUE(cpu.IsIntel());
    EXPECT_FALSE(cpu.IsAMD());
    // The fraction is cut off, not rounded: 2599.998 gives 2599.
    EXPECT_EQ(cpu.GetClockMHz(), 2599u);
    EXPECT_EQ(cpu.GetProcessorCount(), 2u);
    // The 48 characters end after "with a".
    EXPECT_EQ(std::string(cpu.GetName()), std::string("Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz with a name").substr(0, 48));
    // The signature is not built from the text: it stays 0 although the record gives a cpu family.
    EXPECT_EQ(cpu.m_uSignature, 0u);
}

TEST(CpuInfo, WithoutANameTheVendorAndModelTextStandIn)
{
    // With no model name the result is a vendor prefix plus the model text for signature 0. The
    // lower-case "genuineintel" is still taken as Intel, while a vendor that is not recognised
    // leaves nothing after the trailing space.
    struct Case {
        const char* pszText;
        const char* pszName;
    } cases[] = {
        {"vendor_id\t: AuthenticAMD\n", "AMD unknown family and model"},
        {"vendor_id\t: genuineintel\n", "Intel unknown family and model"},
        {"vendor_id\t: CyrixInstead\n", "Cyrix unknown family and model"},
        {"vendor_id\t: HygonGenuine\n", "Unknown processor "},
        {nullptr, "Unknown processor "}, // nothing readable: the record stays zero
    };
    for (const Case& c : cases) {
        Tamb::CpuInfo cpu(c.pszText, 1);
        EXPECT_STREQ(cpu.GetName(), c.pszName);
        EXPECT_EQ(cpu.GetClockMHz(), 0u);
    }
}

TEST(CpuInfo, ModelTexts)
{
    // The signature's hex digits read as family, model and stepping: 0x673 is family 6, model 7.
    // The same number means different things by vendor: 0x600 is a K7 for AMD and an empty text
    // for "Other". A known family with an unlisted model, such as AMD 0x540, gives the unknown
    // text.
    struct Case {
        const char* pszVendor;
        uint32_t uSignature, uFeatures;
        const char* pszText;
    } cases[] = {
        {"GenuineIntel", 0x612, 0, "Pentium Pro"},
        {"GenuineIntel", 0x673, 1u << 25, "Pentium III (Model 7)"},
        {"GenuineIntel", 0x543, 0, "Pentium (Model 4)"},
        {"GenuineIntel", 0x652, 0, "Pentium II (Model 5)"},
        {"GenuineIntel", 0xF00, 0, "unknown family and model"},
        {"CyrixInstead", 0x524, 0, "6x86 (L) (Model 5)"},
        {"CyrixInstead", 0x541, 0, "MediaGX MMX Enhaced (Model 4)"},
        {"AuthenticAMD", 0x400, 0, "486 or 5X86"},
        {"AuthenticAMD", 0x530, 0, "K5 (Model 3)"},
        {"AuthenticAMD", 0x590, 0, "K6-3 (Model 9)"},
        {"AuthenticAMD", 0x600, 0, "K7 (Model 0) Engineering sample"},
        {"AuthenticAMD", 0x540, 0, "unknown family and model"},
        {"Other", 0x600, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Tamb::GetCpuModelText(c.pszVendor, c.uSignature, c.uFeatures), c.pszText)
            << c.pszVendor << " " << std::hex << c.uSignature;
}

TEST(CpuInfo, ThisMachine)
{
    // Reads the real host, so only facts that hold on any machine are checked.
    Tamb::CpuInfo cpu;
    EXPECT_GE(cpu.GetProcessorCount(), 1u);
    EXPECT_STRNE(cpu.GetName(), "");
}

TEST(DriverInfo, VersionsAsTheVendorNamesThem)
{
    Tamb::DriverInfo nvidia{{"DriverVersion", "23.21.13.9135"}, {"ProviderName", "nvidia"}};
    EXPECT_TRUE(Tamb::IsNvidiaDriver(nvidia));
    EXPECT_FALSE(Tamb::IsAtiDriver(nvidia));
    // The last five digits of the version carry the vendor's own number: 13.9135 ends in 39135,
    // shown as 391.35.
    EXPECT_EQ(Tamb::GetDisplayDriverVersion(nvidia), "391.35");
    Tamb::DriverInfo nvidiaNoDots{{"DriverVersion", "39135"}, {"ProviderName", "nvidia corporation"}};
    // Without dots there is nothing to regroup, so the text comes back as it is.
    EXPECT_EQ(Tamb::GetDisplayDriverVersion(nvidiaNoDots), "39135");

    Tamb::DriverInfo ati{{"DriverVersion", "22.19.0.0"}, {"ProviderName", "ati technologies inc."}, {"DriverDate", "8-17-2017"}};
    EXPECT_TRUE(Tamb::IsAtiDriver(ati));
    // This version comes from the driver date, not from DriverVersion: 8-17-2017 becomes two-digit
    // year and month, 17.8.
    EXPECT_EQ(Tamb::GetDisplayDriverVersion(ati), "17.8");

    Tamb::DriverInfo other{{"DriverVersion", "26.20.100.7870"}, {"ProviderName", "intel corporation"}};
    // Other providers get the raw version unchanged.
    EXPECT_EQ(Tamb::GetDisplayDriverVersion(other), "26.20.100.7870");
    EXPECT_EQ(Tamb::GetDriverDate(other), "N/A");

    // Each missing key reads as "N/A", and an absent provider matches neither vendor.
    const Tamb::DriverInfo empty;
    EXPECT_EQ(Tamb::GetDriverVersion(empty), "N/A");
    EXPECT_EQ(Tamb::GetDriverProvider(empty), "N/A");
    EXPECT_EQ(Tamb::GetDriverDate(empty), "N/A");
    EXPECT_EQ(Tamb::GetDisplayDriverVersion(empty), "N/A");
    EXPECT_FALSE(Tamb::IsNvidiaDriver(empty));
    EXPECT_FALSE(Tamb::IsAtiDriver(empty));
}

TEST(SysInfo, MemoryStatusFromProcTexts)
{
    // MemFree and MemAvailable differ on purpose, as do VmPeak and VmSize below, so that picking
    // the wrong field shows.
    const char kMemInfo[] = "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
                            "MemAvailable:    4000000 kB\nSwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n";
    const char kStatus[] = "Name:\tx\nVmPeak:\t  300000 kB\nVmSize:\t  204800 kB\nVmRSS:\t  1000 kB\n";
    Tamb::MemoryStatus st;
    ASSERT_TRUE(Tamb::ParseMemoryStatus(kMemInfo, kStatus, st));
    EXPECT_EQ(st.uTotalPhys, 16000000ull * 1024);
    // Available memory comes from MemAvailable, not MemFree; kB values are scaled by 1024.
    EXPECT_EQ(st.uAvailPhys, 4000000ull * 1024);
    EXPECT_EQ(st.uAvailPageFile, 1500000ull * 1024);
    // Used share of physical memory: (16000000 - 4000000) / 16000000 = 75 %.
    EXPECT_EQ(st.uMemoryLoad, 75u);
    // What is left of a 47-bit address space after the current VmSize; the peak does not count.
    EXPECT_EQ(st.uAvailVirtual, (1ull << 47) - 204800ull * 1024);

    // Unreadable texts give zeros, not garbage.
    EXPECT_FALSE(Tamb::ParseMemoryStatus(nullptr, nullptr, st));
    // The record still held the values parsed above, so zeros prove that a failed parse clears it.
    EXPECT_EQ(st.uTotalPhys, 0u);
    EXPECT_EQ(st.uMemoryLoad, 0u);
    EXPECT_EQ(st.uAvailVirtual, 0u);

    ASSERT_TRUE(Tamb::GetMemoryStatus(st));
    EXPECT_GT(st.uTotalPhys, 0u);
    EXPECT_LE(st.uAvailPhys, st.uTotalPhys);
    EXPECT_GT(Tamb::GetProcessPrivateBytes(), 0u);
}

TEST(SysInfo, KernelRelease)
{
    // Up to three dotted numbers are read and the rest starts right after the last one. A missing
    // third number counts as 0, and a text without a leading number yields three zeros and comes
    // back whole.
    struct Case {
        const char* pszRelease;
        int a, b, c;
        const char* pszRest;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0, "-18-amd64"},
        {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90, ".1-microsoft-standard-WSL2"},
        {"6.8", 6, 8, 0, ""},
        {"weird", 0, 0, 0, "weird"},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the parser writes the zeros itself.
        int a = -1, b = -1, n = -1;
        std::string rest;
        Tamb::ParseKernelRelease(c.pszRelease, a, b, n, rest);
        EXPECT_EQ(a, c.a) << c.pszRelease;
        EXPECT_EQ(b, c.b) << c.pszRelease;
        EXPECT_EQ(n, c.c) << c.pszRelease;
        EXPECT_EQ(rest, c.pszRest) << c.pszRelease;
    }
}

TEST(SysInfo, CpuUsage)
{
    // Two seconds of work over one second of wall time on four processors is 50 %.
    EXPECT_EQ(Tamb::ComputeCpuUsage(5000000, 15000000, 10000000, 4), 50);
    // No elapsed time gives 0 instead of a division by zero.
    EXPECT_EQ(Tamb::ComputeCpuUsage(1, 1, 0, 4), 0);

    // A query in the same clock tick as the last sample returns the last result.
    Tamb::InitCpuUsage();
    // The time is passed in, so both queries fall in exactly the same tick.
    const uint64_t uLater = 10000000000000000ull;
    const int nFirst = Tamb::QueryProcessCpuUsage(uLater);
    EXPECT_EQ(Tamb::QueryProcessCpuUsage(uLater), nFirst);
    EXPECT_GE(nFirst, 0);
}

TEST(SysInfo, UserAndFolders)
{
    EXPECT_STRNE(Tamb::GetUserName(), "");
    // The name is process-wide and becomes the last part of both folders. A folder shorter than
    // six characters would make substr throw and so fail the test.
    Tamb::SetAppName("Ostra");
    EXPECT_EQ(Tamb::GetAppDataFolder().substr(Tamb::GetAppDataFolder().size() - 6), "/Ostra");
    EXPECT_EQ(Tamb::GetDocumentsFolder().substr(Tamb::GetDocumentsFolder().size() - 6), "/Ostra");
    Tamb::SetAppName("Kesh");
    EXPECT_FALSE(Tamb::GetOSVersionName().empty());
}

} // namespace
