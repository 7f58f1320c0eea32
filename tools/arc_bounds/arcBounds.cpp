// Checks Tamb::ArcCosSinBounds4 against this machine's libm for every float in (-1, 1): acosf
// within the angle bound, sinf of that angle within the sine bound, and sinf odd there (a turn
// negates the angle before its sine). Prints the counts; exits non-zero on any failure. glibc
// picks its sinf by the processor: the one without fused multiply-adds is checked with
//   GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 arc_bounds
//   arc_bounds
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Tamb/math/mathArcBounds.h"

namespace {

float FromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

} // namespace

int main()
{
    uint64_t nChecked = 0, nAngle = 0, nSine = 0, nOdd = 0, nNoSine = 0;
    const uint32_t nOne = 0x3f800000u; // bits of 1.0f: below it every float in [0, 1)
    for (uint32_t sign : {0u, 0x80000000u})
        for (uint32_t u = 0; u < nOne; u += 4)
        {
            float w[4], lo[4], hi[4], sl[4], sh[4];
            for (uint32_t j = 0; j < 4; ++j)
                w[j] = FromBits(sign | (u + j < nOne ? u + j : 0u));
            const Tamb::ArcBounds4 b = Tamb::ArcCosSinBounds4(_mm_loadu_ps(w));
            _mm_storeu_ps(lo, b.iLo), _mm_storeu_ps(hi, b.iHi), _mm_storeu_ps(sl, b.sLo), _mm_storeu_ps(sh, b.sHi);
            for (uint32_t j = 0; j < 4 && u + j < nOne; ++j)
            {
                const float I = acosf(w[j]), S = sinf(I);
                ++nChecked;
                if (!(lo[j] <= I && I <= hi[j]))
                {
                    if (++nAngle <= 10)
                        std::printf("angle bound fails at %a: %a not in [%a, %a]\n", double(w[j]), double(I),
                                    double(lo[j]), double(hi[j]));
                }
                if (!(sl[j] <= S && S <= sh[j]))
                {
                    if (++nSine <= 10)
                        std::printf("sine bound fails at %a: %a not in [%a, %a]\n", double(w[j]), double(S),
                                    double(sl[j]), double(sh[j]));
                }
                const float N = sinf(-I), M = -S;
                if (std::memcmp(&N, &M, sizeof N) != 0)
                {
                    if (++nOdd <= 10)
                        std::printf("sinf not odd at %a\n", double(I));
                }
                if (!(sl[j] > 0.0f))
                    ++nNoSine;
            }
        }
    std::printf("%llu floats in (-1, 1): angle bound failed %llu, sine bound failed %llu, sinf not odd %llu; "
                "%llu without a positive sine bound (left to libm)\n",
                (unsigned long long)nChecked, (unsigned long long)nAngle, (unsigned long long)nSine,
                (unsigned long long)nOdd, (unsigned long long)nNoSine);
    return nAngle + nSine + nOdd == 0 ? 0 : 1;
}
