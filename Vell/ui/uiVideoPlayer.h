// Video playback: VP8 video in IVF files, decoded one frame per task on the "CPU Task" workers
// and uploaded as three one-channel planes when the UI draws the video. Scripts reach it through
// the video functions of the table `UIL`.
#pragma once

#include <atomic>
#include <cstdint>

struct lua_State;

namespace Vell {

class Video;

// The frame limiter's next-frame time (ms of the millisecond clock); playback with
// "vell.VideoLimitsFPS" on raises it to the frame time of the frame it shows.
extern std::atomic<uint32_t> g_NextFrameTime;

// Render thread, every frame (with or without a scene): frees the destroyed videos that no
// draw stream still being drawn can name.
void UpdateVideos();
// Game thread, every pass: "videoOnEnd" for every video at its end, until the script reacts.
void DispatchVideoEndEvents(lua_State* L);
// Renderer shutdown: frees every video left.
void DestroyVideos();
// Adds the video functions to the table on top of the stack's global "UIL".
void RegisterVideoLua(lua_State* L);

// A new stopped video with its first frame decoded, in the video list; null and the error text
// when the file cannot be played.
Video* CreateVideo(const char* szPath, const char*& szError);
// The video list's size, and whether a handle names a video in it.
int32_t GetVideoCount();
bool IsLiveVideo(const void* pHandle);
// Decodes the next frame at once on the calling thread (tests, fuzzing); false without a video.
bool DecodeVideoFrameNow(Video* pVideo);
// 0 stopped, 1 playing, 2 paused, 3 ended, 4 destroyed; -1 without a video.
int32_t GetVideoState(Video* pVideo);
// The millisecond clock playback follows (tests hold it still); null: the engine's.
void SetVideoClock(int32_t (*pfnNowMs)());

} // namespace Vell
