-- "-video": the sample clip (Movies/Sample.ivf, written by tools/ivfgen) played in the interface
-- at its own size, 64 x 36 pixels from (16, 200). "videoOnEnd" comes once the last frame was
-- decoded and keeps coming on every pass; on its third call the clip is stopped and then stepped
-- a frame at a time (play and pause decode one frame) up to frame 15, which is written with the
-- interface to AppData/SampleVideo.png for comparing with the decoder's own picture.

local clip, ends, phase, asked, waited = nil, 0, "playing", -1, 0
local target = 15
SampleVideoBox = box(16, 200, 80, 236)

function SampleVideoRender()
	if clip then UIL.videoDraw(clip, SampleVideoBox, 0xFFFFFFFF) end
end

function videoOnEnd(h)
	if h ~= clip then return end
	ends = ends + 1
	if ends == 3 then
		DebugPrint(string.format("videoOnEnd after %d frames", UIL.videoGetCurrentFrame(h)))
		UIL.videoStop(h)
		phase = "stepping"
	end
end

OnMsg("OnRender", function()
	if clip == nil then
		local e
		clip, e = UIL.videoNew("Movies/Sample.ivf")
		if not clip then
			DebugPrint("Sample video: " .. tostring(e))
			clip = false
			return
		end
		local size = UIL.videoGetSize(clip)
		DebugPrint(string.format("Video %d x %d playing", size:x(), size:y()))
		UIL.videoPlay(clip)
		UIL.Register("SampleVideoRender")
		UIL.Invalidate()
		return
	end
	if not clip then return end
	local frame = UIL.videoGetCurrentFrame(clip)
	if phase == "stepping" then
		-- One decode at a time: the next step waits for the frame asked for.
		if frame > asked then
			if frame >= target then
				phase, waited = "shown", 0
				return
			end
			asked = frame
			UIL.videoPlay(clip)
			UIL.videoPause(clip)
		end
	elseif phase == "shown" then
		-- The paused frame is uploaded when the interface next draws it.
		waited = waited + 1
		if waited < 5 then return end
		SetVar("vell.", "InterfaceInScreenshot", 1)
		if WriteScreenshot("AppData/SampleVideo.png") == true then
			DebugPrint(string.format("Video paused at frame %d", frame))
			phase = "shot"
		else
			DebugPrint("Sample video: screenshot refused")
			phase = "done"
		end
	elseif phase == "shot" and ScreenshotWritten() then
		DebugPrint("Video frame written: AppData/SampleVideo.png")
		UIL.videoDestroy(clip)
		clip, phase = false, "done"
		UIL.Invalidate()
	end
end)
