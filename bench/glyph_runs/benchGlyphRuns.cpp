// The sample's strings rasterized at 12, 24 and 48 px on the sample font (DejaVu Sans): the
// engine's two faces ("stb" and "windows", the FreeType stand-in) measuring and rendering each
// string into a cleared buffer as a glyph-run task does, beside SDL_ttf's TTF_RenderUTF8_Blended
// on the same file and strings (its glyph cache emptied before each string), and beside
// ftbench's per-glyph load-and-render time over the strings' glyph indices (-b c) times the
// strings' glyph count. Several rounds each
// (--rounds=N, default 3); the ratios use each side's best round.
#include <SDL2/SDL_ttf.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/base/crDebug.h"
#include "Vell/ui/uiFonts.h"
#include "bench/benchBest.h"

namespace {

const char* const s_aStrings[] = {"Kesh sample", "A shadowed line", "A line far too long f...",
                                  "A line far too long for the panel it is drawn in"};
const int s_aSizes[] = {12, 24, 48};
const std::string s_sFont = KESH_BENCH_FONT;

size_t GlyphCount()
{
    size_t n = 0;
    for (const char* sz : s_aStrings)
        n += std::strlen(sz);
    return n;
}

void Ours(benchmark::State& state, int nRasterizer, int nSize)
{
    Vell::SetFontRasterizer(nRasterizer ? "windows" : "stb");
    Vell::ReleaseFonts();
    Vell::InitFonts();
    Vell::IFontFace* f = Vell::GetFontFaceByDesc(("droid, " + std::to_string(nSize)).c_str());
    if (!f)
    {
        state.SkipWithError("no face");
        return;
    }
    std::vector<std::u16string> aTexts;
    for (const char* sz : s_aStrings)
        aTexts.emplace_back(sz, sz + std::strlen(sz));
    std::vector<uint32_t> aPixels;
    for (auto _ : state)
        for (const std::u16string& s : aTexts)
        {
            const Tamb::Point size = f->MeasureTextW(s.c_str(), 0x7FFFFFFF, nullptr, nullptr);
            const size_t w = size_t(std::max(size.x, 1)), h = size_t(std::max(size.y, 1));
            aPixels.assign(w * h, 0);
            f->RenderTextW(s.c_str(), aPixels.data(), uint32_t(w * 4), int32_t(h));
            benchmark::DoNotOptimize(aPixels.data());
        }
}

void SdlTtf(benchmark::State& state, int nSize)
{
    TTF_Font* f = TTF_OpenFont(s_sFont.c_str(), nSize);
    if (!f)
    {
        state.SkipWithError("TTF_OpenFont failed");
        return;
    }
    const SDL_Color white{255, 255, 255, 255};
    for (auto _ : state)
        for (const char* sz : s_aStrings)
        {
            // SDL_ttf keeps rendered glyphs; setting the size empties that cache, so each string
            // is rasterized as the engine's uncached runs are.
            TTF_SetFontSize(f, nSize);
            SDL_Surface* p = TTF_RenderUTF8_Blended(f, sz, white);
            benchmark::DoNotOptimize(p);
            SDL_FreeSurface(p);
        }
    TTF_CloseFont(f);
}

// The lowest and highest glyph index of the strings' characters.
bool GlyphRange(unsigned& uLow, unsigned& uHigh)
{
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, s_sFont.c_str(), 0, &face))
        return false;
    uLow = ~0u;
    uHigh = 0;
    for (const char* sz : s_aStrings)
        for (; *sz; ++sz)
        {
            const unsigned g = FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(*sz)));
            uLow = std::min(uLow, g);
            uHigh = std::max(uHigh, g);
        }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return uHigh >= uLow;
}

// ftbench's render time per glyph (us), or 0.
double FtbenchUsPerGlyph(int nSize, unsigned uLow, unsigned uHigh)
{
    const std::string sCmd = "ftbench -b c -t 1 -s " + std::to_string(nSize) + " -i " + std::to_string(uLow) + "-" +
                             std::to_string(uHigh) + " '" + s_sFont + "' 2>&1";
    FILE* p = popen(sCmd.c_str(), "r");
    if (!p)
        return 0;
    char szLine[512];
    double d = 0;
    while (std::fgets(szLine, sizeof(szLine), p))
        if (const char* at = std::strstr(szLine, "Render"); at && std::strstr(szLine, "us/op"))
        {
            const char* q = at + std::strlen("Render");
            while (*q && (*q < '0' || *q > '9'))
                ++q;
            d = std::atof(q);
        }
    pclose(p);
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    const int nRounds = bench::TakeRounds(argc, argv, 3);
    Debug::SetDebugOutput([](const char*) {});
    // The font goes into a scratch folder's "Fonts/", where the engine looks for font files.
    std::string sRoot = "/tmp/glyphbench-XXXXXX";
    if (!mkdtemp(sRoot.data()))
        return 1;
    std::filesystem::create_directories(sRoot + "/Fonts");
    std::filesystem::copy_file(s_sFont, sRoot + "/Fonts/DejaVuSans.ttf");
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (sRoot + "/").c_str()))
        return 1;
    FS::SetRoot(fs);
    if (TTF_Init() != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    for (int r = 0; r < nRounds; ++r)
        for (int nSize : s_aSizes)
        {
            const std::string sSize = std::to_string(nSize);
            benchmark::RegisterBenchmark(("stb/" + sSize).c_str(), &Ours, 0, nSize)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("windows/" + sSize).c_str(), &Ours, 1, nSize)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("SDL_ttf/" + sSize).c_str(), &SdlTtf, nSize)->Unit(benchmark::kMicrosecond);
        }
    bench::BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    unsigned uLow = 0, uHigh = 0;
    const bool bRange = GlyphRange(uLow, uHigh);
    std::printf("\nbest of %d rounds, %zu glyphs a pass; engine / peer time (below 1: the engine is faster):\n", nRounds,
                GlyphCount());
    bool bAll = true;
    for (int nSize : s_aSizes)
    {
        const std::string sSize = std::to_string(nSize);
        const double dStb = reporter.m_Times["stb/" + sSize], dWin = reporter.m_Times["windows/" + sSize];
        const double dSdl = reporter.m_Times["SDL_ttf/" + sSize];
        const double dFt = bRange ? FtbenchUsPerGlyph(nSize, uLow, uHigh) * double(GlyphCount()) : 0;
        // A side that did not run gives no ratio.
        const char* szMissing = dStb <= 0 ? "stb" : dWin <= 0 ? "windows" : dSdl <= 0 ? "SDL_ttf"
                              : dFt <= 0 ? "ftbench (freetype2-demos)" : nullptr;
        if (szMissing)
        {
            std::printf("  %2d px: %s did not run: no ratio\n", nSize, szMissing);
            bAll = false;
            continue;
        }
        std::printf("  %2d px: stb %8.1f us, windows %8.1f us, SDL_ttf %8.1f us, ftbench %8.1f us;"
                    " ratios stb/SDL_ttf %.2f, windows/SDL_ttf %.2f, stb/ftbench %.2f, windows/ftbench %.2f\n",
                    nSize, dStb, dWin, dSdl, dFt, dStb / dSdl, dWin / dSdl, dStb / dFt, dWin / dFt);
    }
    Vell::ReleaseFonts();
    TTF_Quit();
    FS::SetRoot(nullptr);
    std::filesystem::remove_all(sRoot);
    return bAll ? 0 : 1;
}
