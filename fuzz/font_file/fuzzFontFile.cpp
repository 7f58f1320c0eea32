// Any bytes as a font file, through both rasterizers: loading (plain files and collections),
// descriptions, measuring, rendering into a small bitmap and the glyph check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/ui/uiFonts.h"
#include "fuzz/fuzzMemoryFS.h"

// Stores the input as Fonts/In.ttf in a fresh memory pack, then asks for four font descriptions
// under each rasterizer name and uses the faces it gets. The fonts, the rasterizer choice and the
// root are put back at the end, because they are global and would carry over to the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > (1u << 20))
        return 0;
    FS::SetRoot(fuzzfs::NewPack());
    FS::CreateDirectory("Fonts");
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, "Fonts/In.ttf", FS::OpenFlagsWriteWhole) || b->SetSize(nSize) || (nSize && b->Write(0, pData, nSize)))
            std::abort();
    }
    const char* aDescs[] = {"droid, 12", "x, 30, bold italic", "in, 7, noaa", "in, 0"};
    for (const char* szRasterizer : {"stb", "windows"})
    {
        Vell::SetFontRasterizer(szRasterizer);
        for (const char* szDesc : aDescs)
        {
            Vell::IFontFace* f = Vell::GetFontFaceByDesc(szDesc);
            if (!f)
                continue;
            int32_t nOver = 0, nInk = 0;
            // The text mixes ASCII with a two-byte UTF-8 character, first with the largest int32
            // as its limit and then with a limit of 1.
            const Tamb::Point p = f->MeasureText("Ab j\xc3\xa9", 0x7FFFFFFF, &nOver, &nInk);
            f->MeasureText("Ab", 1, nullptr, nullptr);
            // The buffer holds exactly 64 x 48 pixels of 4 bytes, so a row is 256 bytes.
            std::vector<uint32_t> px(64 * 48, 0);
            f->RenderText("Ab j\xc3\xa9", px.data(), 64 * 4, 48);
            f->HasGlyphs("Ab\xe4\xb8\x80");
            (void)p;
        }
    }
    Vell::ReleaseFonts();
    Vell::SetFontRasterizer("stb");
    Vell::ReleaseFonts();
    FS::SetRoot(nullptr);
    return 0;
}
