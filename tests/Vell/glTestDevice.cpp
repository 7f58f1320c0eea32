/*
 * Builds a windowless OpenGL device in steps: a pbuffer surface, a device on it published through
 * the renderer's global pointer, then a shader cache reading a pack mounted in the file system.
 * MountShaderCache uses pDevice, so a device must be open before it runs. Close takes the cache,
 * the mount and the device down in that order and leaves the surface to its unique_ptr.
 */
#include "glTestDevice.h"

#include <unistd.h>

#include <filesystem>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderCache.h"

namespace gl_test {

bool GLTestDevice::OpenSurface(int32_t nWidth, int32_t nHeight, std::string& sError)
{
    pSurface.reset(Plat::CreatePbufferGLSurface(nWidth, nHeight, sError));
    return pSurface != nullptr;
}

bool GLTestDevice::OpenDevice(Plat::GLSurface* pOn, std::string& sError)
{
    pDevice = Vell::GLRenderDevice::New();
    pDevice->SetSurface(pOn);
    // On failure pDevice stays set but never becomes the renderer's device; Close still deletes
    // it.
    if (!pDevice->Init())
        return (sError = "no OpenGL 4.5 core device"), false;
    Vell::g_pRenderDevice = pDevice;
    Kesh::Vars::vell_DisableDrawCalls.m_nValue = 0;
    return true;
}

bool GLTestDevice::Open(int32_t nWidth, int32_t nHeight, std::string& sError)
{
    return OpenSurface(nWidth, nHeight, sError) && OpenDevice(pSurface.get(), sError);
}

bool GLTestDevice::MountShaderCache(const std::string& sPack, const std::string& sRoot, std::string& sError)
{
    namespace fs = std::filesystem;
    const std::string sTo = sRoot + "ShaderCache-opengl.opk";
    // Written beside and renamed: programs running side by side may share the folder.
    const std::string sTemp = sTo + ".part" + std::to_string(::getpid());
    std::error_code ec;
    fs::create_directories(sRoot, ec);
    fs::copy_file(sPack, sTemp, fs::copy_options::overwrite_existing, ec);
    // The rename runs only after a good copy and reuses ec, so the check below reports whichever
    // of the two failed.
    if (!ec)
        fs::rename(sTemp, sTo, ec);
    if (ec)
        return (sError = "cannot copy " + sPack + ": " + ec.message()), false;
    // These calls give null on success and the reason as text otherwise.
    if (const char* sz = FS::BuildFileSystemTree(sRoot.c_str()))
        return (sError = "no file system on " + sRoot + ": " + sz), false;
    if (const char* sz = FS::MountPack("ShaderCache", "ShaderCache-opengl.opk", "in_mem", 0))
        return (sError = std::string("cannot mount the shader cache pack: ") + sz), false;
    pCache = Vell::GLShaderCache::New();
    pCache->ReloadIndex();
    pDevice->SetShaderCache(pCache);
    return true;
}

void GLTestDevice::Close()
{
    if (pCache)
    {
        // The device drops its pointer before the cache is deleted, and the pack is unmounted only
        // once its reader is gone.
        pDevice->SetShaderCache(nullptr);
        Vell::GLShaderCache::Delete(pCache);
        pCache = nullptr;
        FS::Unmount("ShaderCache");
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    Vell::g_pRenderDevice = nullptr;
    delete pDevice;
    pDevice = nullptr;
}

} // namespace gl_test
