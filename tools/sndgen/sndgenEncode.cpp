/*
 * Builds complete sound and duration files in memory as byte strings, leaving it to the caller to
 * write them to disk. Tone makes interleaved float samples that WaveFile and OpusFile accept
 * unchanged. Multi-byte fields go through Put16 and Put32, so the output is little-endian on any
 * host. OpusFile passes each encoded packet through PacketIn into an Ogg stream and collects
 * finished pages with AppendPages; the two header packets must go in before the audio.
 */
#include "sndgenEncode.h"

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sndgen {

namespace {

void Put16(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Without bFlush, pages come out only once libogg has gathered enough data for one. Flushing
// forces out a partly filled page, which ends each header's page before the next packet and
// empties the stream at the end.
void AppendPages(std::string& out, ogg_stream_state& os, bool bFlush)
{
    ogg_page page;
    while (bFlush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page))
    {
        out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
    }
}

// libogg copies the packet's bytes into the stream, so the caller's string may go away right after
// the call.
void PacketIn(ogg_stream_state& os, std::string& bytes, bool bBos, bool bEos, int64_t nGranule, int64_t nNo)
{
    ogg_packet p{};
    p.packet = reinterpret_cast<unsigned char*>(bytes.data());
    p.bytes = long(bytes.size());
    p.b_o_s = bBos;
    p.e_o_s = bEos;
    p.granulepos = nGranule;
    p.packetno = nNo;
    ogg_stream_packetin(&os, &p);
}

} // namespace

std::vector<float> Tone(int nRate, int nChannels, double fHz, double fAmplitude, int nMs)
{
    // The product needs 64 bits: 48000 Hz for 60000 ms gives 2,880,000,000 before the division,
    // beyond a 32-bit int.
    const size_t nFrames = size_t(int64_t(nRate) * nMs / 1000);
    std::vector<float> a(nFrames * size_t(nChannels));
    const double w = 2.0 * M_PI * fHz / nRate;
    for (size_t i = 0; i < nFrames; ++i)
        for (int c = 0; c < nChannels; ++c)
            a[i * size_t(nChannels) + size_t(c)] = float(fAmplitude * std::sin(w * double(i)));
    return a;
}

std::string WaveFile(const std::vector<float>& aPcm, int nRate, int nChannels)
{
    const uint32_t uData = uint32_t(aPcm.size() * 2);
    std::string s = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36.
    Put32(s, 36 + uData);
    s += "WAVEfmt ";
    Put32(s, 16);
    Put16(s, 1);
    Put16(s, uint32_t(nChannels));
    Put32(s, uint32_t(nRate));
    Put32(s, uint32_t(nRate * nChannels * 2));
    Put16(s, uint32_t(nChannels * 2));
    Put16(s, 16);
    s += "data";
    Put32(s, uData);
    // Clamping comes first so that loud samples saturate instead of wrapping; -1.0 becomes -32767.
    for (float f : aPcm)
        Put16(s, uint32_t(uint16_t(int16_t(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767.0f)))));
    return s;
}

std::string OpusFile(const std::vector<float>& aPcm, int nChannels, int nFamily, int nBitrate)
{
    int nError = 0;
    // Family 0 packs stereo into one coupled stream, while other families give each channel a mono
    // stream of its own.
    const int nStreams = nFamily == 0 ? 1 : nChannels;
    const int nCoupled = nFamily == 0 ? (nChannels == 2 ? 1 : 0) : 0;
    std::vector<unsigned char> aMapping(static_cast<size_t>(nChannels));
    for (int c = 0; c < nChannels; ++c)
        aMapping[size_t(c)] = nFamily == 0 ? (nChannels == 2 ? uint8_t(c) : 0) : uint8_t(c);
    OpusMSEncoder* enc = opus_multistream_encoder_create(48000, nChannels, nStreams, nCoupled, aMapping.data(),
                                                         OPUS_APPLICATION_AUDIO, &nError);
    if (!enc || nError != OPUS_OK)
        return {};
    opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(nBitrate));
    opus_int32 nLookahead = 0;
    opus_multistream_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&nLookahead));

    std::string out;
    ogg_stream_state os;
    ogg_stream_init(&os, 0x4B455348);
    std::string head = "OpusHead";
    head.push_back(1);
    head.push_back(char(nChannels));
    Put16(head, uint32_t(nLookahead));
    Put32(head, 48000);
    Put16(head, 0);
    head.push_back(char(nFamily));
    // The header carries the stream counts and channel mapping only for a nonzero family; family 0
    // implies them.
    if (nFamily != 0)
    {
        head.push_back(char(nStreams));
        head.push_back(char(nCoupled));
        head.append(reinterpret_cast<const char*>(aMapping.data()), aMapping.size());
    }
    PacketIn(os, head, true, false, 0, 0);
    AppendPages(out, os, true);
    std::string tags = "OpusTags";
    const char* szVendor = "sndgen";
    Put32(tags, uint32_t(std::strlen(szVendor)));
    tags += szVendor;
    Put32(tags, 0);
    PacketIn(os, tags, false, false, 0, 1);
    AppendPages(out, os, true);

    // The encoder's look-ahead is the pre-skip: as many zeros follow the samples, so that every
    // sample comes out; the last granule position trims them again.
    const int64_t nFrames = int64_t(aPcm.size()) / nChannels;
    std::vector<float> a(aPcm);
    // The extra 960 frames keep the last full-packet read inside the buffer. With 24000 frames and
    // a look-ahead of 312, nEnd is 24312, and the 26th packet reads frames 24000 to 24959.
    a.resize(size_t((nFrames + nLookahead + 960) * nChannels), 0.0f);
    const int64_t nEnd = nFrames + nLookahead;
    std::vector<unsigned char> aPacket(4000);
    // Packets 0 and 1 were the headers.
    int64_t nNo = 2;
    for (int64_t i = 0; i < nEnd; i += 960)
    {
        const int n = opus_multistream_encode_float(enc, a.data() + i * nChannels, 960, aPacket.data(),
                                                    opus_int32(aPacket.size()));
        // Pages already gathered are dropped, so a failure yields an empty string and never a
        // truncated file.
        if (n < 0)
        {
            opus_multistream_encoder_destroy(enc);
            ogg_stream_clear(&os);
            return {};
        }
        const bool bLast = i + 960 >= nEnd;
        std::string pkt(reinterpret_cast<const char*>(aPacket.data()), size_t(n));
        PacketIn(os, pkt, false, bLast, bLast ? nEnd : i + 960, nNo++);
        AppendPages(out, os, bLast);
    }
    opus_multistream_encoder_destroy(enc);
    ogg_stream_clear(&os);
    return out;
}

// Records follow one another with no count or padding: "Sounds/beep.wav" with 500 takes 15 + 1 + 4
// = 20 bytes, ending in F4 01 00 00. An empty list gives an empty string.
std::string DurationFile(const std::vector<std::pair<std::string, int32_t>>& aEntries)
{
    std::string s;
    for (const auto& [sName, nMs] : aEntries)
    {
        s += sName;
        s.push_back('\0');
        Put32(s, uint32_t(nMs));
    }
    return s;
}

} // namespace sndgen
